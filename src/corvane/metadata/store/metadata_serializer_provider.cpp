/*
 * GetFileInfo gathers the facts about a track and its sidecar, and ChooseSerializer picks the
 * storage from them; CreateSerializer runs the two in turn. An existing sidecar wins over the
 * file's tags, and the tags win over a sidecar that has yet to be created, unless the track can be
 * read but not written. The sidecar path is built from the folders that directories_ and external_
 * supply, and it is empty when one of the steps finds no answer.
 */
#include "corvane/metadata/store/metadata_serializer_provider.h"

#include "corvane/filesystem/files.h"
#include "corvane/filesystem/paths.h"
#include "corvane/log/log.h"
#include "corvane/metadata/sidecar/read_fallback_serializer.h"
#include "corvane/metadata/sidecar/sidecar_path.h"
#include "corvane/metadata/sidecar/xml_file.h"
#include "corvane/metadata/tag_names.h"

namespace corvane::metadata {

MetadataSerializerProviderImpl::MetadataSerializerProviderImpl()
    : MetadataSerializerProviderImpl(std::make_unique<MetadataSerializerDirectoryProviderImpl>(),
                                     CreateBuiltInTagSerializer) {}

// directories_ has to be declared before external_, because members are initialised in declaration
// order and external_ is built from the object it owns.
MetadataSerializerProviderImpl::MetadataSerializerProviderImpl(
    std::unique_ptr<MetadataSerializerDirectoryProvider> directories,
    TagSerializerFactory tagSerializers)
    : directories_(std::move(directories)),
      external_(*directories_),
      tagSerializers_(std::move(tagSerializers)) {}

std::unique_ptr<MetadataSerializer> MetadataSerializerProviderImpl::CreateSerializer(
    const std::string& trackPath) const {
  return ChooseSerializer(trackPath, GetFileInfo(trackPath));
}

std::string MetadataSerializerProviderImpl::GetXmlPath(const std::string& trackPath) const {
  const PathStyle style = directories_->GetPathStyle();
  const std::string track = TrackPathForSidecar(trackPath, style);
  // An empty result at this or a later step means that no sidecar path can be named, and it is
  // passed on as an empty path.
  if (track.empty()) return {};
  const std::string directory = external_.Resolve(directories_->GetMetadataFolder(track));
  if (directory.empty()) return {};
  const std::string relative = directories_->GetPathBelowRoot(track);
  if (relative.empty()) return {};
  // The path below the root is kept in full, so tracks with the same name in different folders get
  // separate sidecars. Directory "/d" and relative path "a/b.mp3" give "/d/a/b.mp3" followed by
  // the suffix.
  return filesystem::JoinPath({directory, relative + std::string(tag_names::kSidecarSuffix)},
                              style);
}

MetadataFileInfo MetadataSerializerProviderImpl::GetFileInfo(const std::string& trackPath) const {
  MetadataFileInfo info;
  info.fileType = GetFileType(trackPath, directories_->GetPathStyle());
  info.hasTags = HasTagSerializer(info.fileType);
  info.supportsXml = SupportsSidecar(info.fileType);
  info.exists = filesystem::IsFile(trackPath);
  // For a missing track both access flags stay false, which ChooseSerializer treats like an
  // unreadable file.
  if (info.exists) {
    info.readable = filesystem::IsReadable(trackPath);
    info.writable = filesystem::IsWritable(trackPath);
  }
  if (info.supportsXml) {
    info.xmlPath = GetXmlPath(trackPath);
    info.xmlExists = filesystem::IsFile(info.xmlPath);
  }
  return info;
}

std::unique_ptr<MetadataSerializer> MetadataSerializerProviderImpl::ChooseSerializer(
    const std::string& trackPath, const MetadataFileInfo& info) const {
  // A sidecar that exists is used even when the tags could be written, so metadata already kept
  // there stays in use. A type without tags gets the sidecar whether or not it exists yet.
  if (info.supportsXml && (!info.hasTags || info.xmlExists)) {
    CORVANE_LOG(INFO, log::Metadata)
        << "Using XML metadata for file '" << trackPath << "' at '" << info.xmlPath << "'.";
    return std::make_unique<XmlFile>(info.xmlPath);
  }
  std::unique_ptr<MetadataSerializer> tags = CreateTagSerializer(info.fileType, trackPath);
  // Neither a sidecar nor tags can serve this track, so it counts as unsupported.
  if (!tags) return nullptr;
  // Only a track that is readable but not writable goes past this test. A missing or unreadable
  // one keeps its tag serializer, since there would be no tags to fall back on.
  if (!info.readable || info.writable) {
    CORVANE_LOG(INFO, log::Metadata) << "Using internal metadata for '" << trackPath << "'.";
    return tags;
  }
  CORVANE_LOG(INFO, log::Metadata) << "Using XML metadata with internal read fallback for file '"
                                   << trackPath << "' at '" << info.xmlPath << "'.";
  return std::make_unique<MetadataSerializerWithReadFallback>(
      std::make_unique<XmlFile>(info.xmlPath), std::move(tags));
}

std::unique_ptr<MetadataSerializer> MetadataSerializerProviderImpl::CreateTagSerializer(
    FileType type, const std::string& trackPath) const {
  // The factory may be empty, and calling an empty std::function throws.
  if (!HasTagSerializer(type) || !tagSerializers_) return nullptr;
  return tagSerializers_(type, trackPath);
}

}  // namespace corvane::metadata
