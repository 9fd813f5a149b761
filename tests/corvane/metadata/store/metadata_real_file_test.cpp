// The metadata object's write completion on real audio files: what a field edit leaves beside it
// in the file, read back through a fresh serializer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "corvane/metadata/store/metadata.h"
#include "corvane/metadata/tags/flac_file.h"
#include "corvane/metadata/tags/mp3_file.h"
#include "grid_values.h"
#include "mp3_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace corvane::metadata {
namespace {

using corvane::test::LogCapture;
using corvane::test::ReadFile;
using corvane::test::TempDir;

// Runs the same edits through Metadata::Commit on a real file of each format. Make creates the
// audio file and stores the starting values, Open wraps a new serializer in a Metadata, and the
// test sets pending values and commits. ReadBack then uses yet another serializer, so the checks
// see what reached the file and not what an object remembered. The decoded audio is compared as
// well, since tag writes must leave it unchanged.
struct Format {
  const char* name;
  FileType type;
  std::function<std::string(const std::string& folder, const std::string& name)> make;
  std::function<std::unique_ptr<MetadataSerializer>(const std::string& path)> serializer;
};

// Each name is used as the file extension and as the suffix of the test name, where googletest
// accepts only letters, digits and underscores.
std::vector<Format> Formats() {
  return {
      {"flac", FileType::FLAC,
       [](const std::string& folder, const std::string& name) {
         return test::MakeFlacFile(folder, name);
       },
       [](const std::string& path) { return std::make_unique<FlacFile>(path); }},
      {"mp3", FileType::MP3, test::MakeMp3File,
       [](const std::string& path) { return std::make_unique<Mp3File>(path); }},
  };
}

using test::Grid;

// What the file holds before the edit.
MetadataValues DjRecord() {
  MetadataValues v;
  v.title = "Before";
  // The BPM differs from the 120 in the grid, so a 100 read back cannot have come from the grid.
  v.bpm = 100.0;
  // The first marker, at 0.5, is the one a BPM edit carries over into the new grid.
  v.beatgrid = Grid({{0.5f, 4}, {2.5f, 8}}, 6.0f, 120.0f);
  v.autoGain = 0.25;
  v.autoGainAdjust = -1.5;
  v.analysisFlags = std::uint64_t{0x1};
  return v;
}

class MetadataOnRealFiles : public ::testing::TestWithParam<Format> {
 protected:
  Metadata Open(const std::string& path) const {
    return Metadata(Uri::FromFilePath(path), GetParam().type, GetParam().serializer(path));
  }
  std::string Make(const std::string& name, const MetadataValues& stored) const {
    const std::string path = GetParam().make(dir.str(), name + "." + GetParam().name);
    // With nothing to store the write is skipped, which leaves the file exactly as the fixture
    // made it.
    if (stored != MetadataValues()) {
      EXPECT_TRUE(GetParam().serializer(path)->Write(stored));
    }
    return path;
  }
  MetadataValues ReadBack(const std::string& path) const {
    MetadataValues values;
    // A failed read is recorded but does not end the test; the caller goes on to compare whatever
    // values were filled in.
    EXPECT_TRUE(GetParam().serializer(path)->Read(values));
    return values;
  }

  TempDir dir;
};

TEST_P(MetadataOnRealFiles, WriteCompletesTheEditsFromTheFile) {
  struct Case {
    const char* name;
    MetadataValues stored;
    std::function<void(MetadataValues&)> edit;
    std::function<void(const MetadataValues&)> check;
  };
  const std::vector<Case> cases = {
      {"bpm-over-grid", DjRecord(), [](MetadataValues& e) { e.bpm = 128.0; },
       [](const MetadataValues& v) {
         // A constant grid that keeps the first beat; the gains stay what they were.
         EXPECT_EQ(v.bpm, Optional<double>(128.0));
         // The markers at 0.5 and 2.5 with their beat counts are gone: what remains is a single
         // anchor at 0.5 with the new tempo.
         EXPECT_EQ(v.beatgrid, Optional<Beatgrid>(Grid({}, 0.5f, 128.0f)));
         EXPECT_EQ(v.autoGain, Optional<double>(0.25));
         EXPECT_EQ(v.autoGainAdjust, Optional<double>(-1.5));
         EXPECT_EQ(v.title, Optional<std::string>("Before"));
       }},
      {"bpm-without-grid", MetadataValues(), [](MetadataValues& e) { e.bpm = 128.0; },
       [](const MetadataValues& v) {
         EXPECT_EQ(v.bpm, Optional<double>(128.0));
         // Set but empty, which is not the same as unset: with no first beat to keep, the edit
         // still yields a grid value.
         EXPECT_EQ(v.beatgrid, Optional<Beatgrid>(Beatgrid()));
       }},
      {"invalid-bpm-clears-grid", DjRecord(), [](MetadataValues& e) { e.bpm = 0.0; },
       [](const MetadataValues& v) {
         // No grid can be built from a BPM of 0, so the old one is replaced by an empty one
         // instead of being left to disagree with the edit.
         EXPECT_EQ(v.beatgrid, Optional<Beatgrid>(Beatgrid()));
         EXPECT_EQ(v.autoGain, Optional<double>(0.25));
       }},
      {"gain-keeps-bpm-and-adjust", DjRecord(), [](MetadataValues& e) { e.autoGain = -2.0; },
       [](const MetadataValues& v) {
         EXPECT_EQ(v.autoGain, Optional<double>(-2.0));
         // The edit names only the auto gain, so this value and the two below it must come through
         // from the file.
         EXPECT_EQ(v.autoGainAdjust, Optional<double>(-1.5));
         EXPECT_EQ(v.bpm, Optional<double>(100.0));
         EXPECT_EQ(v.beatgrid, Optional<Beatgrid>(DjRecord().beatgrid.Value()));
       }},
      {"flags-ored", DjRecord(), [](MetadataValues& e) { e.analysisFlags = std::uint64_t{0x4}; },
       [](const MetadataValues& v) {
         // 0x20 marks the file's auto gain when it is read.
         EXPECT_EQ(v.analysisFlags, Optional<std::uint64_t>(0x25u));
       }},
      {"title-alone", DjRecord(), [](MetadataValues& e) { e.title = "After"; },
       [](const MetadataValues& v) {
         EXPECT_EQ(v.title, Optional<std::string>("After"));
         EXPECT_EQ(v.bpm, Optional<double>(100.0));
         EXPECT_EQ(v.beatgrid, Optional<Beatgrid>(DjRecord().beatgrid.Value()));
         EXPECT_EQ(v.autoGain, Optional<double>(0.25));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Make(c.name, c.stored);
    // Writing tags changes the bytes of the file, so the audio is compared after decoding.
    const std::string audio = test::DecodedAudioMd5(path);
    Metadata metadata = Open(path);
    c.edit(metadata.pendingValues);
    EXPECT_TRUE(metadata.Commit());
    // A successful commit empties the pending edits, so they are not written again by the next
    // one.
    EXPECT_EQ(metadata.pendingValues, MetadataValues());
    c.check(ReadBack(path));
    EXPECT_EQ(test::DecodedAudioMd5(path), audio);
  }
}

TEST_P(MetadataOnRealFiles, CommitWithNothingPendingLeavesTheFileAlone) {
  const std::string path = Make("untouched", DjRecord());
  const std::string before = ReadFile(path);
  Metadata metadata = Open(path);
  // Reading first fills the read values, which must not be taken for edits by the commit.
  ASSERT_TRUE(metadata.Read());
  EXPECT_TRUE(metadata.Commit());
  // Compared byte for byte: even rewriting the same tags in another layout would fail.
  EXPECT_EQ(ReadFile(path), before);
}

TEST_P(MetadataOnRealFiles, FailuresAreWarnedAndLeaveTheFileAlone) {
  // A file by the type's name that is not audio: its values cannot be read, so an edit that
  // needs them is refused before the serializer is asked to write.
  const std::string broken = dir / (std::string("broken.") + GetParam().name);
  corvane::test::WriteFile(broken, "not audio at all");
  {
    Metadata metadata = Open(broken);
    metadata.pendingValues.bpm = 128.0;
    LogCapture log;
    EXPECT_FALSE(metadata.Commit());
    const std::vector<std::string> warnings = log.Texts(google::GLOG_WARNING, "Metadata");
    // The serializer may log warnings of its own first, so the two expected ones are counted from
    // the end. The assertion also keeps size() - 2 from wrapping round on a shorter list.
    ASSERT_GE(warnings.size(), 2u);
    EXPECT_EQ(warnings[warnings.size() - 2],
              "Failed to read metadata before writing it to file: " + broken);
    EXPECT_EQ(warnings.back(), "Failed to push metadata to file: " + broken);
    EXPECT_EQ(ReadFile(broken), "not audio at all");
  }

  // A read-only file: the serializer's write fails, and Commit says so.
  const std::string locked = Make("locked", DjRecord());
  const std::string before = ReadFile(locked);
  corvane::test::Run("chmod 444 " + test::Quoted(locked));
  // The outcome comes back as a number: 1 if the commit succeeded after all, 2 if it failed
  // without the warning, 0 if both were right. The mode 444 set above would not stop root from
  // writing.
  const int status = corvane::test::RunUnprivileged([&] {
    LogCapture log;
    Metadata metadata = Open(locked);
    metadata.pendingValues.title = "After";
    if (metadata.Commit()) return 1;
    return log.Contains(google::GLOG_WARNING,
                        "[Metadata] Failed to push metadata to file: " + locked)
               ? 0
               : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(locked), before);
}

INSTANTIATE_TEST_SUITE_P(Formats, MetadataOnRealFiles, ::testing::ValuesIn(Formats()),
                         [](const ::testing::TestParamInfo<Format>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace corvane::metadata
