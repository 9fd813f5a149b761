#pragma once
// The metadata serializer of WAV files: the ID3v2 tag in the file's "ID3 " chunk, with the RIFF
// INFO list read when there is no ID3v2 chunk and moved into it on the first write. Read and
// written through the tag library; writes go through a checked copy of the file.

#include <memory>
#include <string>

#include "corvane/metadata/metadata_serializer.h"

namespace corvane::metadata {

class WavFile : public AbstractMetadataSerializer {
 public:
  explicit WavFile(std::string path) : AbstractMetadataSerializer(std::move(path)) {}

  // False when the file does not open as its kind; the values stay as they were when it holds
  // no tag.
  bool Read(MetadataValues& values) override;
  // False, with the file untouched, when it cannot be opened, is read-only or cannot be saved.
  bool Write(const MetadataValues& values) override;
  std::unique_ptr<MetadataSerializer> Clone() const override;
};

}  // namespace corvane::metadata
