/*
 * Reads and writes the tags of one Ogg Vorbis file through TagLib. Read opens the track, has
 * TagLib parse it and hands the comment to ReadOggComment. Write gives SaveTagsSafely two
 * callbacks, one that changes the tags of the file at a given path and one that judges the result,
 * so it never picks the file to change itself.
 */
#include "corvane/metadata/tags/ogg_file.h"

#include <taglib/vorbisfile.h>

#include "corvane/metadata/files/track_file.h"
#include "corvane/metadata/tags/damaged_tags.h"
#include "corvane/metadata/tags/safe_tag_save.h"
#include "corvane/metadata/tags/saved_copy_checks.h"
#include "corvane/metadata/tags/tag_text.h"
#include "corvane/metadata/tags/vorbis_comment_mapping.h"

namespace corvane::metadata {

bool OggFile::Read(MetadataValues& values) {
  platform::OpenFile track;
  if (!OpenTrackFile(GetPath(), platform::OpenFile::Mode::kRead, track)) return false;
  // The false skips TagLib's audio properties, which the tags don't need. TagLib opens the file by
  // the access path of track, so track stays in scope until the reading is done.
  TagLib::Ogg::Vorbis::File file(track.AccessPath().c_str(), false);
  if (!file.isValid()) return WarnNotReadable(GetPath(), "Ogg Vorbis");
  // Packet 0 is the Vorbis identification header and packet 1 the comment header.
  if (!OggCommentPacketIsWhole(file.packet(1))) return WarnDamaged(GetPath(), "Ogg Vorbis");
  const TagLib::Ogg::XiphComment* comment = file.tag();
  if (!comment) return false;
  ReadOggComment(*comment, values);
  return true;
}

bool OggFile::Write(const MetadataValues& values) {
  const std::string& path = GetPath();
  // May run twice in one save: when the track is written in place, a trial copy goes first and
  // then the track itself. The references it captures stay valid because SaveTagsSafely calls it
  // before returning. The warning names the track, not the copy.
  const auto write = [&values, &path](const std::string& copy) {
    TagLib::Ogg::Vorbis::File file(copy.c_str(), false);
    if (!file.isValid() || file.readOnly()) return false;
    if (!OggCommentPacketIsWhole(file.packet(1))) return WarnDamaged(path, "Ogg Vorbis");
    TagLib::Ogg::XiphComment* comment = file.tag();
    if (!comment) return false;
    WriteOggComment(*comment, values);
    return file.save();
  };
  const auto check = [](const std::string& original, const std::string& copy) {
    TagLib::Ogg::Vorbis::File file(copy.c_str(), false);
    return file.isValid() && file.tag() != nullptr && OggPagesMatch(original, copy);
  };
  return SaveTagsSafely(GetPath(), write, check);
}

std::unique_ptr<MetadataSerializer> OggFile::Clone() const {
  return std::make_unique<OggFile>(GetPath());
}

}  // namespace corvane::metadata
