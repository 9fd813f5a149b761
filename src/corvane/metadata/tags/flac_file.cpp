/*
 * Moves metadata between a FLAC file's Vorbis comment and pictures and the program's values.
 * Reading opens the track, rejects a damaged comment block and then maps the comment and the
 * pictures. Writing hands two callbacks to SaveTagsSafely: one changes the tags of a copy, the
 * other compares that copy with the original.
 */
#include "corvane/metadata/tags/flac_file.h"

#include <taglib/flacfile.h>

#include "corvane/metadata/files/track_file.h"
#include "corvane/metadata/tags/album_art_pictures.h"
#include "corvane/metadata/tags/damaged_tags.h"
#include "corvane/metadata/tags/safe_tag_save.h"
#include "corvane/metadata/tags/saved_copy_checks.h"
#include "corvane/metadata/tags/tag_text.h"
#include "corvane/metadata/tags/vorbis_comment_mapping.h"

namespace corvane::metadata {

bool FlacFile::Read(MetadataValues& values) {
  platform::OpenFile track;
  if (!OpenTrackFile(GetPath(), platform::OpenFile::Mode::kRead, track)) return false;
  // The false skips the audio properties, which are not needed for tags.
  TagLib::FLAC::File file(track.AccessPath().c_str(), false);
  if (!file.isValid()) return WarnNotReadable(GetPath(), "FLAC");
  if (!FlacCommentIsWhole(track.AccessPath())) return WarnDamaged(GetPath(), "FLAC");
  if (!file.hasXiphComment()) return false;
  const TagLib::Ogg::XiphComment* comment = file.xiphComment(false);
  if (!comment) return false;
  ReadFlacComment(*comment, values);
  // Reached only when the file has a comment: pictures in a file without one are not read.
  SetAlbumArtFromPictures(values, file.pictureList());
  return true;
}

bool FlacFile::Write(const MetadataValues& values) {
  const std::string& path = GetPath();
  const auto write = [&values, &path](const std::string& copy) {
    // Checked before the library saves, because a partly parsed comment would be written back
    // without its lost fields. The warning names the track's own path, not the copy's.
    if (!FlacCommentIsWhole(copy)) return WarnDamaged(path, "FLAC");
    TagLib::FLAC::File file(copy.c_str(), false);
    if (!file.isValid() || file.readOnly()) return false;
    // Here true creates a comment when the file has none, while Read passes false and gives up.
    TagLib::Ogg::XiphComment* comment = file.xiphComment(true);
    if (!comment) return false;
    WriteFlacComment(*comment, values);
    if (values.albumArt.IsSet()) ReplaceFrontCover(file, values.albumArt.Value());
    return file.save();
  };
  const auto check = [](const std::string& original, const std::string& copy) {
    TagLib::FLAC::File file(copy.c_str(), false);
    return file.isValid() && file.hasXiphComment() && FlacAudioMatches(original, copy);
  };
  return SaveTagsSafely(GetPath(), write, check);
}

std::unique_ptr<MetadataSerializer> FlacFile::Clone() const {
  return std::make_unique<FlacFile>(GetPath());
}

}  // namespace corvane::metadata
