/*
 * Reads and rewrites the ID3v2 tag of an AIFF file, leaving the conversion to and from
 * MetadataValues to the id3v2 helpers. Reading parses the track itself; writing probes the track
 * first, then hands SaveTagsSafely one callback that edits a copy and another that judges it. The
 * two share expectId3v2, so the edit has to run before the check.
 */
#include "corvane/metadata/tags/aiff_file.h"

#include <taglib/aifffile.h>
#include <taglib/id3v2tag.h>

#include "corvane/metadata/files/track_file.h"
#include "corvane/metadata/tags/audio_signature.h"
#include "corvane/metadata/tags/damaged_tags.h"
#include "corvane/metadata/tags/id3v2_copy_checks.h"
#include "corvane/metadata/tags/id3v2_mapping.h"
#include "corvane/metadata/tags/safe_tag_save.h"
#include "corvane/metadata/tags/tag_text.h"

namespace corvane::metadata {
namespace {

bool IsAudio(TagLib::RIFF::AIFF::File& file) { return file.isValid() && HasAiffHeader(file); }

constexpr int kSavedVersion = 4;

}  // namespace

bool AiffFile::Read(MetadataValues& values) {
  platform::OpenFile track;
  if (!OpenTrackFile(GetPath(), platform::OpenFile::Mode::kRead, track)) return false;
  // The false skips parsing the audio properties, which the tag does not need.
  TagLib::RIFF::AIFF::File file(track.AccessPath().c_str(), false);
  if (!IsAudio(file)) return WarnNotReadable(GetPath(), "AIFF");
  // The library gives every valid file a tag, an empty one when the file has none.
  const TagLib::ID3v2::Tag* tag = file.tag();
  if (!tag) return false;
  if (file.hasID3v2Tag() && !Id3v2TagIsWhole(track.AccessPath(), Id3v2Place::kIffChunk, *tag)) {
    return WarnDamaged(GetPath(), "ID3v2");
  }
  // Assigned last, so a failed read leaves the caller's values alone.
  values = id3v2::ReadTag(*tag, id3v2::ReadVersion(tag, file.hasID3v2Tag()));
  return true;
}

bool AiffFile::Write(const MetadataValues& values) {
  {
    // The block closes this probe's handles before SaveTagsSafely works on the same path.
    platform::OpenFile track;
    if (!OpenTrackFile(GetPath(), platform::OpenFile::Mode::kRead, track)) return false;
    TagLib::RIFF::AIFF::File file(track.AccessPath().c_str(), false);
    if (!IsAudio(file)) return WarnNotReadable(GetPath(), "AIFF");
  }
  bool expectId3v2 = false;
  const std::string& path = GetPath();
  const auto write = [&values, &expectId3v2, &path](const std::string& copy) {
    TagLib::RIFF::AIFF::File file(copy.c_str(), false);
    if (!IsAudio(file) || file.readOnly()) return false;
    TagLib::ID3v2::Tag* tag = file.tag();
    if (!tag) return false;
    if (file.hasID3v2Tag() && !Id3v2TagIsWhole(copy, Id3v2Place::kIffChunk, *tag)) {
      // Names the track, not the copy being edited.
      return WarnDamaged(path, "ID3v2");
    }
    id3v2::WriteTag(*tag, values, id3v2::ReadVersion(tag, file.hasID3v2Tag()), kSavedVersion);
    // Taken after WriteTag, since values that leave no frames may also leave the saved copy
    // without a tag; the check then must not demand one.
    expectId3v2 = !tag->isEmpty();
    return file.save(id3v2::ToTagLibVersion(kSavedVersion));
  };
  const auto check = [&expectId3v2](const std::string& original, const std::string& copy) {
    TagLib::RIFF::AIFF::File file(copy.c_str(), false);
    return IsAudio(file) && (!expectId3v2 || file.hasID3v2Tag()) && RiffChunksMatch(original, copy);
  };
  return SaveTagsSafely(GetPath(), write, check);
}

std::unique_ptr<MetadataSerializer> AiffFile::Clone() const {
  return std::make_unique<AiffFile>(GetPath());
}

}  // namespace corvane::metadata
