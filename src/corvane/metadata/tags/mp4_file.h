#pragma once
// The metadata serializer of MP4-family (m4a, mp4, m4v) files: the track's metadata in the file's
// MP4 item list, read and written through the tag library. Writes go through a checked copy of the
// file.

#include <memory>
#include <string>

#include "corvane/metadata/metadata_serializer.h"

namespace corvane::metadata {

class Mp4File : public AbstractMetadataSerializer {
 public:
  explicit Mp4File(std::string path) : AbstractMetadataSerializer(std::move(path)) {}

  // False when the file cannot be opened or holds no tag; nothing is read then.
  bool Read(MetadataValues& values) override;
  // False, with the file untouched, when it cannot be opened, is read-only or cannot be saved.
  bool Write(const MetadataValues& values) override;
  std::unique_ptr<MetadataSerializer> Clone() const override;
};

}  // namespace corvane::metadata
