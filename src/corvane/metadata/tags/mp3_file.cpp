/*
 * Reads and writes the metadata of an MP3 file, with ID3v2 as the main tag and ID3v1 as the
 * fallback. Reading takes the ID3v2 tag when there is one and turns to ID3v1 only without it.
 * Writing hands SaveTagsSafely two callbacks, one that edits a copy and one that checks the
 * result; they share a flag saying whether the copy must contain an ID3v2 tag.
 */
#include "corvane/metadata/tags/mp3_file.h"

#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "corvane/metadata/files/track_file.h"
#include "corvane/metadata/tags/audio_signature.h"
#include "corvane/metadata/tags/damaged_tags.h"
#include "corvane/metadata/tags/id3v1_mapping.h"
#include "corvane/metadata/tags/id3v2_copy_checks.h"
#include "corvane/metadata/tags/id3v2_mapping.h"
#include "corvane/metadata/tags/safe_tag_save.h"
#include "corvane/metadata/tags/tag_text.h"

namespace corvane::metadata {
namespace {

bool IsAudio(TagLib::MPEG::File& file) { return file.isValid() && HasMpegAudio(file); }

}  // namespace

bool Mp3File::Read(MetadataValues& values) {
  platform::OpenFile track;
  if (!OpenTrackFile(GetPath(), platform::OpenFile::Mode::kRead, track)) return false;
  TagLib::MPEG::File file(track.AccessPath().c_str(), false);
  if (!IsAudio(file)) return WarnNotReadable(GetPath(), "MP3");
  if (file.hasID3v2Tag()) {
    if (const TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false)) {
      // A damaged ID3v2 tag fails the read instead of falling back to ID3v1.
      if (!Id3v2TagIsWhole(track.AccessPath(), Id3v2Place::kFileStart, *tag)) {
        return WarnDamaged(GetPath(), "ID3v2");
      }
      values = id3v2::ReadTag(*tag, id3v2::ReadVersion(tag, true));
      return true;
    }
  }
  if (file.hasID3v1Tag()) {
    if (const TagLib::ID3v1::Tag* tag = file.ID3v1Tag(false)) values = id3v1::ReadTag(*tag);
  }
  // Audio without any tag is a success with the record left as it was.
  return true;
}

bool Mp3File::Write(const MetadataValues& values) {
  {
    // The scope ends before SaveTagsSafely starts, so neither object is still alive when the same
    // path is saved.
    platform::OpenFile track;
    if (!OpenTrackFile(GetPath(), platform::OpenFile::Mode::kRead, track)) return false;
    TagLib::MPEG::File file(track.AccessPath().c_str(), false);
    if (!IsAudio(file)) return WarnNotReadable(GetPath(), "MP3");
  }
  // Set by the write callback and read by the check, so the check is meaningful only after the
  // write has run.
  bool expectId3v2 = false;
  const std::string& path = GetPath();
  const auto write = [&values, &expectId3v2, &path](const std::string& copy) {
    TagLib::MPEG::File file(copy.c_str(), false);
    if (!IsAudio(file) || file.readOnly()) return false;
    // Tells a tag from the file apart from one that ID3v2Tag(true) creates. The damage check, the
    // version and the ID3v1 fold-in depend on it.
    const bool onDisk = file.hasID3v2Tag();
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    if (!tag) return false;
    if (onDisk && !Id3v2TagIsWhole(copy, Id3v2Place::kFileStart, *tag)) {
      return WarnDamaged(path, "ID3v2");
    }
    const int readVersion = id3v2::ReadVersion(tag, onDisk);
    const int targetVersion = id3v2::TargetVersion(readVersion);

    MetadataValues data;
    if (file.hasID3v1Tag()) {
      if (TagLib::ID3v1::Tag* old = file.ID3v1Tag(false)) {
        // The older tag's values move into a new ID3v2 tag once; it keeps its own copy, updated.
        if (!onDisk) data = id3v1::ReadTagForFoldIn(*old);
        id3v1::UpdateTag(*old, values);
      }
    }
    // Here data is empty unless ID3v1 values were folded in, so a file with an ID3v2 tag gets just
    // the caller's fields.
    data.Merge(values);
    id3v2::WriteTag(*tag, data, readVersion, targetVersion);
    // The library writes no ID3v2 tag when it is empty, so the check must not ask for one then.
    expectId3v2 = !tag->isEmpty();
    // Rewrites the ID3v1 or APE tag only where the file has one, and creates none.
    return file.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone,
                     id3v2::ToTagLibVersion(targetVersion), TagLib::File::DoNotDuplicate);
  };
  const auto check = [&expectId3v2](const std::string& original, const std::string& copy) {
    // Opens the copy afresh, so the test sees what was saved and not the tag in memory.
    TagLib::MPEG::File file(copy.c_str(), false);
    return IsAudio(file) && (!expectId3v2 || file.hasID3v2Tag()) &&
           MpegAudioMatches(original, copy);
  };
  return SaveTagsSafely(GetPath(), write, check);
}

std::unique_ptr<MetadataSerializer> Mp3File::Clone() const {
  return std::make_unique<Mp3File>(GetPath());
}

}  // namespace corvane::metadata
