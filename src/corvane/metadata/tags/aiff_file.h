#pragma once
// The metadata serializer of AIFF files: the ID3v2 tag in the file's "ID3 " chunk, always saved
// as ID3v2.4. Read and written through the tag library; writes go through a checked copy of the
// file.

#include <memory>
#include <string>

#include "corvane/metadata/metadata_serializer.h"

namespace corvane::metadata {

class AiffFile : public AbstractMetadataSerializer {
 public:
  explicit AiffFile(std::string path) : AbstractMetadataSerializer(std::move(path)) {}

  // False when the file does not open as its kind; the values stay as they were when it holds
  // no tag.
  bool Read(MetadataValues& values) override;
  // False, with the file untouched, when it cannot be opened, is read-only or cannot be saved.
  bool Write(const MetadataValues& values) override;
  std::unique_ptr<MetadataSerializer> Clone() const override;
};

}  // namespace corvane::metadata
