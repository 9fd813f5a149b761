#pragma once
// A sidecar serializer paired with the serializer of the track's own tags, for tracks whose tags
// can be read but not written: reads come from the tags until the sidecar exists, and every write
// goes into the sidecar, the first one seeded with what the tags held. The tags are never written.

#include <memory>
#include <string>

#include "corvane/metadata/metadata_serializer.h"

namespace corvane::metadata {

class MetadataSerializerWithReadFallback : public MetadataSerializer {
 public:
  // Both serializers are required; the pair owns them.
  MetadataSerializerWithReadFallback(std::unique_ptr<MetadataSerializer> primary,
                                     std::unique_ptr<MetadataSerializer> fallback);

  // Reads the primary when its file is a regular file, else the fallback.
  bool Read(MetadataValues& values) override;
  // Writes the primary; while its file is missing, the values are first laid over what the
  // fallback reads, so the new file starts with everything the fallback held.
  bool Write(const MetadataValues& values) override;
  bool CanCreate() const override { return primary_->CanCreate(); }
  bool Exists() const override;
  bool IsReadable() const override;
  bool CanWrite() const override { return primary_->CanWrite(); }
  const std::string& GetPath() const override { return primary_->GetPath(); }
  std::unique_ptr<MetadataSerializer> Clone() const override;

  const MetadataSerializer& Primary() const { return *primary_; }
  const MetadataSerializer& Fallback() const { return *fallback_; }

 private:
  bool PrimaryIsFile() const;

  std::unique_ptr<MetadataSerializer> primary_;
  std::unique_ptr<MetadataSerializer> fallback_;
};

}  // namespace corvane::metadata
