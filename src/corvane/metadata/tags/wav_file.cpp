/*
 * Loads a WAV track's metadata from one tag source and saves it back through a copy of the file.
 * Read prefers the ID3v2 tag and turns to the INFO list only when there is none. Write first
 * probes the original, then hands SaveTagsSafely two callbacks: one tags the copy, the other
 * reopens and compares it. They share expectId3v2, which means something to the check only once
 * the write callback has set it.
 */
#include "corvane/metadata/tags/wav_file.h"

#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/wavfile.h>

#include "corvane/metadata/files/track_file.h"
#include "corvane/metadata/tags/audio_signature.h"
#include "corvane/metadata/tags/damaged_tags.h"
#include "corvane/metadata/tags/id3v2_copy_checks.h"
#include "corvane/metadata/tags/id3v2_mapping.h"
#include "corvane/metadata/tags/riff_info_mapping.h"
#include "corvane/metadata/tags/safe_tag_save.h"
#include "corvane/metadata/tags/tag_text.h"

namespace corvane::metadata {
namespace {

bool IsAudio(TagLib::RIFF::WAV::File& file) { return file.isValid() && HasWaveHeader(file); }

}  // namespace

bool WavFile::Read(MetadataValues& values) {
  platform::OpenFile track;
  if (!OpenTrackFile(GetPath(), platform::OpenFile::Mode::kRead, track)) return false;
  TagLib::RIFF::WAV::File file(track.AccessPath().c_str(), false);
  if (!IsAudio(file)) return WarnNotReadable(GetPath(), "WAV");
  if (file.hasID3v2Tag()) {
    if (const TagLib::ID3v2::Tag* tag = file.ID3v2Tag()) {
      // A tag that is not whole ends the read before values is assigned, and the INFO list is not
      // tried in its place.
      if (!Id3v2TagIsWhole(track.AccessPath(), Id3v2Place::kRiffChunk, *tag)) {
        return WarnDamaged(GetPath(), "ID3v2");
      }
      values = id3v2::ReadTag(*tag, id3v2::ReadVersion(tag, true));
      return true;
    }
  }
  if (file.hasInfoTag()) {
    if (const TagLib::RIFF::Info::Tag* info = file.InfoTag()) values = riff::ReadInfoTag(*info);
  }
  return true;
}

bool WavFile::Write(const MetadataValues& values) {
  {
    // This block ends before SaveTagsSafely runs, so both objects that hold the original open are
    // destroyed by then.
    platform::OpenFile track;
    if (!OpenTrackFile(GetPath(), platform::OpenFile::Mode::kRead, track)) return false;
    TagLib::RIFF::WAV::File file(track.AccessPath().c_str(), false);
    if (!IsAudio(file)) return WarnNotReadable(GetPath(), "WAV");
  }
  bool expectId3v2 = false;
  const std::string& path = GetPath();
  const auto write = [&values, &expectId3v2, &path](const std::string& copy) {
    TagLib::RIFF::WAV::File file(copy.c_str(), false);
    if (!IsAudio(file) || file.readOnly()) return false;
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
    if (!tag) return false;
    // TagLib hands out a tag object even for a file without an ID3v2 chunk, so a non-null tag does
    // not show that one is stored.
    const bool onDisk = file.hasID3v2Tag();
    if (onDisk && !Id3v2TagIsWhole(copy, Id3v2Place::kRiffChunk, *tag)) {
      return WarnDamaged(path, "ID3v2");
    }
    const int readVersion = id3v2::ReadVersion(tag, onDisk);
    const int targetVersion = id3v2::TargetVersion(readVersion);

    MetadataValues data;
    // The same precedence as in Read: with an ID3v2 chunk on disk, the INFO list is neither merged
    // nor trimmed.
    if (file.hasInfoTag() && !onDisk) {
      if (TagLib::RIFF::Info::Tag* info = file.InfoTag()) {
        // The INFO fields move into the new ID3v2 tag; fields we do not map stay in the list.
        data = riff::ReadInfoTag(*info);
        riff::RemoveMappedFields(*info);
      }
    }
    data.Merge(values);
    id3v2::WriteTag(*tag, data, readVersion, targetVersion);
    // A tag left without frames may leave no chunk in the saved copy, so the check must not demand
    // one then.
    expectId3v2 = !tag->isEmpty();
    // An INFO list left empty is dropped.
    return file.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripNone,
                     id3v2::ToTagLibVersion(targetVersion));
  };
  const auto check = [&expectId3v2](const std::string& original, const std::string& copy) {
    TagLib::RIFF::WAV::File file(copy.c_str(), false);
    return IsAudio(file) && (!expectId3v2 || file.hasID3v2Tag()) && RiffChunksMatch(original, copy);
  };
  return SaveTagsSafely(GetPath(), write, check);
}

std::unique_ptr<MetadataSerializer> WavFile::Clone() const {
  return std::make_unique<WavFile>(GetPath());
}

}  // namespace corvane::metadata
