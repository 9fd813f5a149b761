#pragma once
// The serializer of a track's XML sidecar file, and of the overview file (".ovb") beside it, for
// tracks whose metadata does not go into their own tags. Writing changes only the elements of the
// fields that the values set; everything else in the file stays.

#include <memory>
#include <string>

#include "corvane/metadata/metadata_serializer.h"
#include "corvane/metadata/metadata_values.h"

namespace corvane::metadata {

class XmlFile : public AbstractMetadataSerializer {
 public:
  explicit XmlFile(std::string sidecarPath) : AbstractMetadataSerializer(std::move(sidecarPath)) {}

  // False, with the values untouched, when the sidecar is missing or does not parse.
  bool Read(MetadataValues& values) override;
  // Refuses (false) to replace a sidecar that exists but does not parse. The sidecar and the
  // overview file are each saved whole or not at all.
  bool Write(const MetadataValues& values) override;
  // A missing sidecar is created on the first write.
  bool CanCreate() const override { return true; }
  std::unique_ptr<MetadataSerializer> Clone() const override;

  // The sidecar's folder part, then its name without the last extension and ".ovb".
  static std::string GetOverviewPath(const std::string& sidecarPath);
  // Present only when the file holds the version bytes 01 05 and all 3840 column bytes.
  static Optional<Overview> ReadOverviewFile(const std::string& path);
  // Writes a present, finalised overview: 01 05 and the 3840 column bytes.
  static bool WriteOverviewFile(const std::string& path, const Optional<Overview>& overview);
};

}  // namespace corvane::metadata
