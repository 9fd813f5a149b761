#pragma once
// The metadata serializer of FLAC files: the track's metadata in the file's Vorbis comment block
// and picture blocks, read and written through the tag library. Writes go through a checked copy of
// the file.

#include <memory>
#include <string>

#include "corvane/metadata/metadata_serializer.h"

namespace corvane::metadata {

class FlacFile : public AbstractMetadataSerializer {
 public:
  explicit FlacFile(std::string path) : AbstractMetadataSerializer(std::move(path)) {}

  // False when the file cannot be opened or holds no tag; nothing is read then.
  bool Read(MetadataValues& values) override;
  // False, with the file untouched, when it cannot be opened, is read-only or cannot be saved.
  bool Write(const MetadataValues& values) override;
  std::unique_ptr<MetadataSerializer> Clone() const override;
};

}  // namespace corvane::metadata
