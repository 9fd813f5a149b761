// The checks that keep a copy cut short by a full disk from replacing the song: a copy the tag
// library saved whole passes; one that lost its end, or whose audio changed, does not.

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "audio_fixtures.h"
#include "corvane/metadata/tags/flac_file.h"
#include "corvane/metadata/tags/mp4_file.h"
#include "corvane/metadata/tags/ogg_file.h"
#include "corvane/metadata/tags/saved_copy_checks.h"
#include "support/temp_dir.h"
#include "tag_test_values.h"

namespace corvane::metadata {
namespace {

namespace fs = boost::filesystem;
using corvane::test::ReadFile;
using corvane::test::TempDir;
using corvane::test::WriteFile;

// Holds the copy checks against real encoded tracks and against copies damaged in known ways. Each
// table row joins a fixture maker, a tag write and the check for that container; the first test
// makes the track, tags a copy of it, and expects the check to accept that copy and refuse
// shortened ones. The remaining tests build their damage byte by byte, for what a plain cut does
// not show.
struct Format {
  const char* name;
  std::string (*make)(const std::string&, const std::string&, const std::string&);
  const char* encoderArguments;
  bool (*write)(const std::string&);
  bool (*check)(const std::string&, const std::string&);
};

// Turns a serializer class into a plain function, since the table's write member is a function
// pointer.
template <typename Serializer>
bool WriteRecord(const std::string& path) {
  return Serializer(path).Write(test::StoredRecord());
}

// MP4 appears twice because +faststart moves the index ahead of the audio: a cut end then loses
// audio, while in the plain layout it reaches the index first.
const Format kFormats[] = {
    {"song.flac", test::MakeFlacFile, "", WriteRecord<FlacFile>, FlacAudioMatches},
    {"song.ogg", test::MakeOggFile, "", WriteRecord<OggFile>, OggPagesMatch},
    {"song.m4a", test::MakeMp4File, "", WriteRecord<Mp4File>, Mp4BoxesComplete},
    {"faststart.m4a", test::MakeMp4File, "-movflags +faststart", WriteRecord<Mp4File>,
     Mp4BoxesComplete},
};

TEST(SavedCopyChecks, AWholeCopyPassesAndACopyThatLostItsEndDoesNot) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    const std::string original = f.make(dir.str(), f.name, f.encoderArguments);
    const std::string saved = dir / "saved";
    fs::copy_file(original, saved);
    ASSERT_TRUE(f.write(saved));
    EXPECT_TRUE(f.check(original, saved));
    // An unchanged copy passes too, so the check does not depend on the tags having changed.
    EXPECT_TRUE(f.check(original, original));

    const std::uintmax_t size = fs::file_size(saved);
    for (const std::uintmax_t lost : {std::uintmax_t{1}, std::uintmax_t{100}, size / 2}) {
      SCOPED_TRACE(lost);
      const std::string cut = dir / "cut";
      // Restores the full copy over the one shortened in the previous round, so each loss is
      // counted from the whole size.
      fs::copy_file(saved, cut, fs::copy_options::overwrite_existing);
      fs::resize_file(cut, size - lost);
      EXPECT_FALSE(f.check(original, cut));
    }
    EXPECT_FALSE(f.check(original, dir / "missing"));
  }
}

TEST(SavedCopyChecks, FlacAudioMustBeTheSameBytes) {
  TempDir dir;
  const std::string original = test::MakeFlacFile(dir.str(), "song.flac");
  std::string bytes = ReadFile(original);
  // Flips one bit near the end and keeps the size, so a comparison of lengths alone would miss it.
  bytes[bytes.size() - 10] ^= 0x01;
  WriteFile(dir / "changed.flac", bytes);
  EXPECT_FALSE(FlacAudioMatches(original, dir / "changed.flac"));

  // An ID3v1 tag at the end is no audio.
  WriteFile(dir / "with-id3v1.flac", ReadFile(original) + "TAG" + std::string(125, ' '));
  EXPECT_TRUE(FlacAudioMatches(original, dir / "with-id3v1.flac"));
}

TEST(SavedCopyChecks, AnOggCopyMissingItsLastPageDoesNotPass) {
  TempDir dir;
  const std::string original = test::MakeOggFile(dir.str(), "song.ogg");
  const std::string bytes = ReadFile(original);
  // Every Ogg page begins with "OggS". Cutting at the last one leaves a file made of whole pages,
  // so the loss shows only against the original.
  const std::size_t lastPage = bytes.rfind("OggS");
  ASSERT_NE(lastPage, std::string::npos);
  WriteFile(dir / "short.ogg", bytes.substr(0, lastPage));
  EXPECT_FALSE(OggPagesMatch(original, dir / "short.ogg"));
}

TEST(SavedCopyChecks, AnOriginalThatCannotBeWalkedIsNotJudged) {
  TempDir dir;
  WriteFile(dir / "junk", "not a container");
  WriteFile(dir / "other", "neither");
  // Without a structure in the original there is nothing to hold the copy against, so these two
  // checks accept even differing bytes.
  EXPECT_TRUE(OggPagesMatch(dir / "junk", dir / "other"));
  EXPECT_TRUE(Mp4BoxesComplete(dir / "junk", dir / "other"));
  EXPECT_FALSE(FlacAudioMatches(dir / "junk", dir / "other"));  // no FLAC audio to compare
}

}  // namespace
}  // namespace corvane::metadata
