/*
 * Connects MP4 files to the item mapping. Reading opens the track directly, while writing edits a
 * copy inside SaveTagsSafely and then checks it.
 */
#include "corvane/metadata/tags/mp4_file.h"

#include <taglib/mp4file.h>

#include "corvane/metadata/files/track_file.h"
#include "corvane/metadata/tags/mp4_item_mapping.h"
#include "corvane/metadata/tags/safe_tag_save.h"
#include "corvane/metadata/tags/saved_copy_checks.h"
#include "corvane/metadata/tags/tag_text.h"

namespace corvane::metadata {

bool Mp4File::Read(MetadataValues& values) {
  platform::OpenFile track;
  if (!OpenTrackFile(GetPath(), platform::OpenFile::Mode::kRead, track)) return false;
  TagLib::MP4::File file(track.AccessPath().c_str(), false);
  // Fails before the record is touched, so the caller's values stay as they were.
  if (!file.isValid()) return WarnNotReadable(GetPath(), "MP4");
  const TagLib::MP4::Tag* tag = file.tag();
  if (!tag) return false;
  ReadMp4Tag(*tag, values);
  return true;
}

bool Mp4File::Write(const MetadataValues& values) {
  // Works on the path it is given, not on GetPath(), so the original is not edited here.
  const auto write = [&values](const std::string& copy) {
    TagLib::MP4::File file(copy.c_str(), false);
    if (!file.isValid() || file.readOnly()) return false;
    TagLib::MP4::Tag* tag = file.tag();
    if (!tag) return false;
    WriteMp4Tag(*tag, values);
    return file.save();
  };
  const auto check = [](const std::string& original, const std::string& copy) {
    TagLib::MP4::File file(copy.c_str(), false);
    // The copy is parsed again from disk, and its boxes are compared with the original's, before
    // it counts as good.
    return file.isValid() && file.hasMP4Tag() && Mp4BoxesComplete(original, copy);
  };
  return SaveTagsSafely(GetPath(), write, check);
}

std::unique_ptr<MetadataSerializer> Mp4File::Clone() const {
  return std::make_unique<Mp4File>(GetPath());
}

}  // namespace corvane::metadata
