#include "corvane/metadata/sidecar/read_fallback_serializer.h"

#include "corvane/filesystem/files.h"
#include "corvane/metadata/files/file_lock.h"

namespace corvane::metadata {

MetadataSerializerWithReadFallback::MetadataSerializerWithReadFallback(
    std::unique_ptr<MetadataSerializer> primary, std::unique_ptr<MetadataSerializer> fallback)
    : primary_(std::move(primary)), fallback_(std::move(fallback)) {}

bool MetadataSerializerWithReadFallback::PrimaryIsFile() const {
  return filesystem::IsFile(primary_->GetPath());
}

bool MetadataSerializerWithReadFallback::Read(MetadataValues& values) {
  return PrimaryIsFile() ? primary_->Read(values) : fallback_->Read(values);
}

bool MetadataSerializerWithReadFallback::Write(const MetadataValues& values) {
  // Held from the look at the primary to its save: a second writer that also found it missing
  // would otherwise seed its write with the fallback's old values and overwrite the first edit.
  SidecarLock lock(primary_->GetPath());
  if (PrimaryIsFile()) return primary_->Write(values);
  MetadataValues seeded;
  // A fallback that cannot be read is no failure of the write: the edits are stored alone.
  if (!fallback_->Read(seeded)) return primary_->Write(values);
  seeded.Merge(values);
  return primary_->Write(seeded);
}

bool MetadataSerializerWithReadFallback::Exists() const {
  return PrimaryIsFile() || fallback_->Exists();
}

bool MetadataSerializerWithReadFallback::IsReadable() const {
  return primary_->IsReadable() || fallback_->IsReadable();
}

std::unique_ptr<MetadataSerializer> MetadataSerializerWithReadFallback::Clone() const {
  return std::make_unique<MetadataSerializerWithReadFallback>(primary_->Clone(),
                                                              fallback_->Clone());
}

}  // namespace corvane::metadata
