/*
 * Answers each question about a serializer's file afresh from the file system.
 */
#include "corvane/metadata/metadata_serializer.h"

#include "corvane/filesystem/files.h"

namespace corvane::metadata {

bool AbstractMetadataSerializer::Exists() const { return filesystem::Exists(path_); }

bool AbstractMetadataSerializer::IsReadable() const { return filesystem::IsReadable(path_); }

bool AbstractMetadataSerializer::CanWrite() const {
  // An existing file that is not writable stays refused even when CanCreate is true.
  return filesystem::IsWritable(path_) || (!Exists() && CanCreate());
}

}  // namespace corvane::metadata
