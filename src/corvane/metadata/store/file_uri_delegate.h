#pragma once
// The metadata store's delegates name the tracks of one kind of URI: whether they handle a URI,
// the file type and serializer of its track, and what access the user has to it. The one the
// system registers is FileUriDelegate, for local files.

#include <memory>
#include <string>

#include "corvane/core/path_style.h"
#include "corvane/core/uri.h"
#include "corvane/metadata/file_type.h"
#include "corvane/metadata/metadata_serializer.h"
#include "corvane/metadata/store/metadata_serializer_provider.h"

namespace corvane::metadata {

// Access codes of GetAccess.
namespace UriAccess {
constexpr int READ_WRITE = 0;
constexpr int NOT_A_FILE = 1;
constexpr int READ_ONLY = 2;
constexpr int WRITE_ONLY = 3;
constexpr int NO_ACCESS = 4;
}  // namespace UriAccess

// What opening a track gives: its URI, file type and serializer (none when unsupported), from
// which the store builds the track's metadata object.
struct OpenedTrack {
  Uri uri;
  FileType fileType = FileType::UNKNOWN;
  std::unique_ptr<MetadataSerializer> serializer;
};

class UriDelegate {
 public:
  virtual ~UriDelegate() = default;
  virtual bool CanHandle(const Uri& uri) const = 0;
  // Touches no file beyond what the provider asks about.
  virtual OpenedTrack OpenTrack(const Uri& uri,
                                const MetadataSerializerProvider& provider) const = 0;
  // One of the UriAccess codes.
  virtual int GetAccess(const Uri& uri) const = 0;
};

class FileUriDelegate : public UriDelegate {
 public:
  // The path rules of the URIs' paths (those of the running system unless told otherwise).
  explicit FileUriDelegate(PathStyle style = kNativePathStyle) : style_(style) {}

  // The scheme is exactly "file" and the host empty or exactly "localhost".
  bool CanHandle(const Uri& uri) const override;
  OpenedTrack OpenTrack(const Uri& uri, const MetadataSerializerProvider& provider) const override;
  // NOT_A_FILE unless the path names a regular file; else by the read and write access tests.
  int GetAccess(const Uri& uri) const override;

 private:
  PathStyle style_;
};

}  // namespace corvane::metadata
