/*
 * Works out sidecar folders as text in two layers: the provider finds the metadata folder by its
 * path style, and ExternalMetadataDirectories appends the sidecar folder's name. Empty text stands
 * for no folder and is passed on as such. The default folder is worked out once, on construction,
 * whereas Resolve joins anew at each call.
 */
#include "corvane/metadata/sidecar/metadata_directories.h"

#include "corvane/filesystem/path_grammar.h"
#include "corvane/filesystem/paths.h"
#include "corvane/filesystem/places.h"
#include "corvane/metadata/tag_names.h"

namespace corvane::metadata {
std::string MetadataSerializerDirectoryProviderImpl::MusicFolder() const {
  // A given but empty folder is returned too, and the system is not asked in its place.
  if (musicFolder_) return *musicFolder_;
  return filesystem::GetKnownFolderPath(filesystem::KnownFolder::kMusic);
}

std::string MetadataSerializerDirectoryProviderImpl::GetMetadataFolder(
    const std::string& trackPath) const {
  return filesystem::GetMetadataFolderWithBase(MusicFolder(), trackPath, style_);
}

std::string MetadataSerializerDirectoryProviderImpl::GetMusicMetadataFolder() const {
  const std::string music = MusicFolder();
  if (music.empty()) return {};
  // The Music folder is passed as the track as well as the base, so the rules that serve tracks
  // choose its folder.
  return filesystem::GetMetadataFolderWithBase(music, music, style_);
}

std::string MetadataSerializerDirectoryProviderImpl::GetPathBelowRoot(
    const std::string& trackPath) const {
  return filesystem::RemoveRootName(trackPath, style_);
}

ExternalMetadataDirectories::ExternalMetadataDirectories(
    const MetadataSerializerDirectoryProvider& directories)
    : directories_(directories) {
  const std::string music = directories_.GetMusicMetadataFolder();
  if (!music.empty()) {
    const PathStyle style = directories_.GetPathStyle();
    defaultFolder_ = filesystem::PathGrammar(style).GenericForm(
        filesystem::JoinPath({music, std::string(tag_names::kSidecarFolder)}, style));
  }
}

std::string ExternalMetadataDirectories::Resolve(const std::string& metadataFolder) const {
  if (metadataFolder.empty()) return {};
  const PathStyle style = directories_.GetPathStyle();
  const std::string joined =
      filesystem::JoinPath({metadataFolder, std::string(tag_names::kSidecarFolder)}, style);
  // An empty join is returned as none, without going through NormalisePathText.
  return joined.empty() ? std::string() : filesystem::NormalisePathText(joined, style);
}

}  // namespace corvane::metadata
