#pragma once
// Where sidecar files live: every track belongs to a metadata folder "_Corvane_" (in the user's
// Music folder for tracks on its drive, else at the root of the track's drive; on POSIX systems
// always the Music folder's), which holds the sidecars in its folder "Metadata", below it the
// track's own path without its root.

#include <optional>
#include <string>

#include "corvane/core/path_style.h"

namespace corvane::metadata {

// The folders for sidecar files. All paths are UTF-8 text; empty text means none.
class MetadataSerializerDirectoryProvider {
 public:
  virtual ~MetadataSerializerDirectoryProvider() = default;
  // The metadata folder "_Corvane_" that belongs to the track.
  virtual std::string GetMetadataFolder(const std::string& trackPath) const = 0;
  // The metadata folder of the Music folder itself.
  virtual std::string GetMusicMetadataFolder() const = 0;
  // The track path without its drive or host (on POSIX systems without its leading "/").
  virtual std::string GetPathBelowRoot(const std::string& trackPath) const = 0;
  // The path rules the track paths follow.
  virtual PathStyle GetPathStyle() const = 0;
};

// The folders by the path rules of one system, around the user's Music folder: the system's own
// known folder, or a given one (the Windows rules run everywhere that way).
class MetadataSerializerDirectoryProviderImpl : public MetadataSerializerDirectoryProvider {
 public:
  // The running system's rules and Music folder.
  MetadataSerializerDirectoryProviderImpl() = default;
  // The given rules and Music folder (empty: no Music folder is known).
  MetadataSerializerDirectoryProviderImpl(PathStyle style, std::string musicFolder)
      : style_(style), musicFolder_(std::move(musicFolder)) {}

  std::string GetMetadataFolder(const std::string& trackPath) const override;
  std::string GetMusicMetadataFolder() const override;
  std::string GetPathBelowRoot(const std::string& trackPath) const override;
  PathStyle GetPathStyle() const override { return style_; }

 private:
  std::string MusicFolder() const;

  PathStyle style_ = kNativePathStyle;
  std::optional<std::string> musicFolder_;  // none: ask the system at every call
};

// The folder "Metadata" inside a metadata folder, written in generic form ("/" separators).
class ExternalMetadataDirectories {
 public:
  // The provider must outlive this object.
  explicit ExternalMetadataDirectories(const MetadataSerializerDirectoryProvider& directories);

  // The sidecar folder of a metadata folder; empty for an empty folder or one that does not
  // convert.
  std::string Resolve(const std::string& metadataFolder) const;
  // The sidecar folder of the Music folder's metadata folder; empty when there is no Music folder.
  const std::string& GetDefaultFolder() const { return defaultFolder_; }

 private:
  const MetadataSerializerDirectoryProvider& directories_;
  std::string defaultFolder_;
};

}  // namespace corvane::metadata
