#pragma once
// Chooses, for one track path, where the track's metadata lives and builds its serializer: the
// file's own tags, its XML sidecar file, or the sidecar with the tags as read fallback for a file
// the user may read but not write.

#include <memory>
#include <string>

#include "corvane/metadata/file_type.h"
#include "corvane/metadata/metadata_serializer.h"
#include "corvane/metadata/sidecar/metadata_directories.h"
#include "corvane/metadata/tags/tag_serializers.h"

namespace corvane::metadata {

// Its operations only read the file system and change nothing, so they may run on any thread.
class MetadataSerializerProvider {
 public:
  virtual ~MetadataSerializerProvider() = default;
  // The track's serializer; none when its metadata cannot be kept.
  virtual std::unique_ptr<MetadataSerializer> CreateSerializer(
      const std::string& trackPath) const = 0;
  // The track's sidecar path; empty when it has none.
  virtual std::string GetXmlPath(const std::string& trackPath) const = 0;
};

// The facts about one track on which the choice of its serializer rests.
struct MetadataFileInfo {
  FileType fileType = FileType::UNKNOWN;
  bool hasTags = false;      // the type has a tag serializer
  bool supportsXml = false;  // the type may use a sidecar
  bool exists = false;       // the track is a regular file
  bool readable = false;     // asked only when it exists
  bool writable = false;
  std::string xmlPath;  // empty without sidecar support or when no sidecar path can be named
  bool xmlExists = false;
};

class MetadataSerializerProviderImpl : public MetadataSerializerProvider {
 public:
  // The running system's folders and the system's tag serializers.
  MetadataSerializerProviderImpl();
  MetadataSerializerProviderImpl(std::unique_ptr<MetadataSerializerDirectoryProvider> directories,
                                 TagSerializerFactory tagSerializers);

  std::unique_ptr<MetadataSerializer> CreateSerializer(const std::string& trackPath) const override;
  std::string GetXmlPath(const std::string& trackPath) const override;

  MetadataFileInfo GetFileInfo(const std::string& trackPath) const;
  std::unique_ptr<MetadataSerializer> ChooseSerializer(const std::string& trackPath,
                                                       const MetadataFileInfo& info) const;
  std::unique_ptr<MetadataSerializer> CreateTagSerializer(FileType type,
                                                          const std::string& trackPath) const;

  const ExternalMetadataDirectories& GetExternalDirectories() const { return external_; }

 private:
  std::unique_ptr<MetadataSerializerDirectoryProvider> directories_;
  ExternalMetadataDirectories external_;
  TagSerializerFactory tagSerializers_;
};

}  // namespace corvane::metadata
