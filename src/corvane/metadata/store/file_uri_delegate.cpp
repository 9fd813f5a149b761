/*
 * Turns a file URI into a local path by the rules of style_ and derives the track's type,
 * serializer and access from it; OpenTrack and GetAccess do not repeat the check of CanHandle.
 */
#include "corvane/metadata/store/file_uri_delegate.h"

#include "corvane/filesystem/files.h"

namespace corvane::metadata {

bool FileUriDelegate::CanHandle(const Uri& uri) const {
  return uri.scheme == "file" && (uri.host.empty() || uri.host == "localhost");
}

OpenedTrack FileUriDelegate::OpenTrack(const Uri& uri,
                                       const MetadataSerializerProvider& provider) const {
  const std::string path = uri.GetFilePath(style_);
  OpenedTrack track;
  track.uri = uri;
  track.fileType = GetFileType(path, style_);
  track.serializer = provider.CreateSerializer(path);
  return track;
}

int FileUriDelegate::GetAccess(const Uri& uri) const {
  const std::string path = uri.GetFilePath(style_);
  // Tested first, so a missing file or a folder is told apart from a real file that the user may
  // neither read nor write.
  if (!filesystem::IsFile(path)) return UriAccess::NOT_A_FILE;
  const bool readable = filesystem::IsReadable(path);
  const bool writable = filesystem::IsWritable(path);
  if (readable && writable) return UriAccess::READ_WRITE;
  if (readable) return UriAccess::READ_ONLY;
  if (writable) return UriAccess::WRITE_ONLY;
  return UriAccess::NO_ACCESS;
}

}  // namespace corvane::metadata
