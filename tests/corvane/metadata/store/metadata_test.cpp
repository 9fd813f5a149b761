// The metadata object over a recording serializer: reading, the completion of edits before a
// write, committing, BPM validity, cue points, copies and moves.
#include "corvane/metadata/store/metadata.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "grid_values.h"
#include "recording_serializer.h"
#include "support/log_capture.h"

namespace corvane::metadata {
namespace {

using corvane::test::LogCapture;
using test::RecordingFile;
using test::RecordingSerializer;

const char kPath[] = "/music/a.flac";

// Keeps the recording file outside the Metadata under test. A test can change failures or stored
// values after opening, and still look at reads and writes afterwards.
struct Track {
  Track() : file(std::make_shared<RecordingFile>(kPath)) {}
  // Each call makes a new serializer over the same file, so several Metadata objects from one
  // Track share its contents and counters. The URI and the file use the same path, which is the
  // one the expected log lines name.
  Metadata Open() const {
    return Metadata(Uri::FromFilePath(kPath), FileType::FLAC,
                    std::make_unique<RecordingSerializer>(file));
  }
  std::shared_ptr<RecordingFile> file;
};

using test::Grid;

// A pending BPM decides the result alone: when it is out of range the answer is unset, even with a
// good value read from the file. The read BPM counts only when nothing is pending.
TEST(Metadata, GetBpmTakesAValidPendingOrReadValueAndLogsInvalidOnes) {
  struct Case {
    Optional<double> pending;
    Optional<double> read;
    Optional<double> expected;
    std::vector<std::string> infoLines;
  };
  // Both ends of the range 1 to 999 are valid, while 0.5 and 1000 are not. Zero also gives no BPM
  // but logs nothing, unlike the other rejected values. The log prints six significant digits, so
  // 1234.5678 appears as 1234.57.
  const std::vector<Case> cases = {
      {1000.0, 120.0, {}, {"Invalid BPM value: 1000"}},  // the read BPM is not consulted
      {0.0, 120.0, {}, {}},
      {{}, 999.0, 999.0, {}},
      {{}, 1.0, 1.0, {}},
      {0.5, {}, {}, {"Invalid BPM value: 0.5"}},
      {{}, 1234.5678, {}, {"Invalid BPM value: 1234.57"}},
      {{}, -3.0, {}, {"Invalid BPM value: -3"}},
      {128.25, 90.0, 128.25, {}},
      {{}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    Track track;
    Metadata metadata = track.Open();
    metadata.pendingValues.bpm = c.pending;
    metadata.readValues.bpm = c.read;
    // Made anew for each case, so the exact comparison of lines below sees only what this GetBpm
    // call logged.
    LogCapture log;
    EXPECT_EQ(metadata.GetBpm(), c.expected) << c.pending.Value() << " " << c.read.Value();
    EXPECT_EQ(log.Texts(google::GLOG_INFO, "Metadata"), c.infoLines);
  }
}

// Read adds the bit 0x20 when the auto gain is above zero. Zero, negative and unset gains add
// nothing, but they do not clear a bit the file already has, as the -2.0 case shows.
TEST(Metadata, ReadMarksAutoGainInTheAnalysisFlags) {
  struct Case {
    Optional<double> autoGain;
    Optional<std::uint64_t> storedFlags;
    Optional<std::uint64_t> expectedFlags;
  };
  // The bit is OR'ed in, so other flags survive: 0x3 with a gain of 0.5 becomes 0x23. Without
  // stored flags and without a positive gain the flags stay unset rather than becoming 0.
  const std::vector<Case> cases = {
      {-0.001, {}, {}},   {0.0, {}, {}},        {0.5, {}, 0x20u},
      {0.5, 0x3u, 0x23u}, {-2.0, 0x20u, 0x20u}, {{}, 0x1u, 0x1u},
  };
  for (const Case& c : cases) {
    Track track;
    MetadataValues stored;
    stored.autoGain = c.autoGain;
    stored.analysisFlags = c.storedFlags;
    track.file->SetStored(stored);
    Metadata metadata = track.Open();
    ASSERT_TRUE(metadata.Read());
    EXPECT_EQ(metadata.readValues.analysisFlags, c.expectedFlags) << c.autoGain.Value();
  }
}

TEST(Metadata, ReadReplacesTheReadValuesOnlyWhenItSucceeds) {
  Track track;
  MetadataValues stored;
  stored.title = "Now";
  track.file->SetStored(stored);
  Metadata metadata = track.Open();
  // The file has no artist, so a Read that merged instead of replacing would leave this value
  // behind.
  metadata.readValues.artist = "Gone from the file";
  ASSERT_TRUE(metadata.Read());
  EXPECT_EQ(metadata.readValues.title, Optional<std::string>("Now"));
  EXPECT_FALSE(metadata.readValues.artist.IsSet());

  // A failed read must leave the earlier values as they were, so the title from the first Read is
  // still expected below.
  track.file->SetReadFails(true);
  EXPECT_FALSE(metadata.Read());
  EXPECT_EQ(metadata.readValues.title, Optional<std::string>("Now"));

  // Without a serializer both Read and Write return false, yet the object counts as loaded after
  // the failed Read. This differs from a read that fails on an existing file, which a later Write
  // tries again.
  Metadata unsupported(Uri("file:///music/a.xyz"), FileType::UNKNOWN, nullptr);
  EXPECT_FALSE(unsupported.Read());
  EXPECT_TRUE(unsupported.IsLoaded());
  EXPECT_FALSE(unsupported.Write());
}

// What Write hands to the serializer for edits laid over what the file holds.
TEST(Metadata, WriteCompletesTheEditsFromTheFile) {
  // The richest stored state: two markers at 0.5 and 2.5 before the terminal one at 6.0. The gain
  // of 0.25 is positive, so reading these values also sets 0x20 beside the stored flag 0x1.
  MetadataValues variableGrid;
  variableGrid.beatgrid = Grid({{0.5f, 4}, {2.5f, 8}}, 6.0f, 120.0f);
  variableGrid.autoGain = 0.25;
  variableGrid.autoGainAdjust = -1.5;
  variableGrid.bpm = 100.0;
  variableGrid.analysisFlags = 0x1u;
  MetadataValues terminalOnly;
  terminalOnly.beatgrid = Grid({}, 0.75f, 90.0f);
  MetadataValues invalidGrid;
  invalidGrid.beatgrid = Grid({{3.0f, 4}}, 1.0f, 120.0f);  // positions do not increase

  struct Case {
    const char* name;
    MetadataValues stored;
    MetadataValues edits;
    MetadataValues expected;
    // Tells whether the completion is expected to need the file. Cases whose edits are already
    // complete set it to false, and the loop then demands zero reads.
    bool readsFile = true;
  };
  std::vector<Case> cases;
  {
    // The file's tempo changes cannot survive a new BPM, so the grid shrinks to one terminal
    // marker. It starts at 0.5, the first marker's position, not at the old terminal position 6.0.
    // The gains come from the file, while its flags are left out because no flags were edited.
    Case c{"BPM over a variable grid keeps its first beat", variableGrid, {}, {}};
    c.edits.bpm = 128.0;
    c.expected.bpm = 128.0;
    c.expected.beatgrid = Grid({}, 0.5f, 128.0f);
    c.expected.autoGain = 0.25;
    c.expected.autoGainAdjust = -1.5;
    cases.push_back(c);
  }
  {
    // With no earlier markers the terminal position 0.75 is the first beat. Only the tempo
    // changes, from 90 to 128. The file has no gains here, so none are handed over.
    Case c{"BPM over a terminal-only grid", terminalOnly, {}, {}};
    c.edits.bpm = 128.0;
    c.expected.bpm = 128.0;
    c.expected.beatgrid = Grid({}, 0.75f, 128.0f);
    cases.push_back(c);
  }
  {
    // A grid that goes from 3.0 back to 1.0 gives no usable first beat. The result is a grid that
    // is set but empty, which the comparison tells apart from an unset one.
    Case c{"BPM over an invalid grid clears it", invalidGrid, {}, {}};
    c.edits.bpm = 128.0;
    c.expected.bpm = 128.0;
    c.expected.beatgrid = Beatgrid();
    cases.push_back(c);
  }
  {
    Case c{"BPM over no grid", MetadataValues(), {}, {}};
    c.edits.bpm = 128.0;
    c.expected.bpm = 128.0;
    c.expected.beatgrid = Beatgrid();
    cases.push_back(c);
  }
  {
    // 1500 lies above the limit of 999, so no grid is built from it, even though the file has a
    // first beat. The BPM itself is still handed over unchanged.
    Case c{"an invalid BPM gives the empty grid", variableGrid, {}, {}};
    c.edits.bpm = 1500.0;
    c.expected.bpm = 1500.0;
    c.expected.beatgrid = Beatgrid();
    c.expected.autoGain = 0.25;
    c.expected.autoGainAdjust = -1.5;
    cases.push_back(c);
  }
  {
    // A grid among the edits wins over one derived from the file: it keeps its position 2.0 and is
    // not moved to 0.5.
    Case c{"BPM with its own grid", variableGrid, {}, {}};
    c.edits.bpm = 128.0;
    c.edits.beatgrid = Grid({}, 2.0f, 128.0f);
    c.expected = c.edits;
    c.expected.autoGain = 0.25;
    c.expected.autoGainAdjust = -1.5;
    cases.push_back(c);
  }
  {
    // The three auto tags are completed together. The BPM of 100 taken from the file brings no new
    // grid with it, since only an edited BPM does that.
    Case c{"an auto gain fills BPM and adjust from the file", variableGrid, {}, {}};
    c.edits.autoGain = -3.0;
    c.expected.autoGain = -3.0;
    c.expected.bpm = 100.0;
    c.expected.autoGainAdjust = -1.5;
    cases.push_back(c);
  }
  {
    Case c{"all three auto tags need nothing from the file", variableGrid, {}, {}};
    c.edits.autoGain = -3.0;
    c.edits.autoGainAdjust = 0.5;
    c.edits.bpm = 90.0;
    c.edits.beatgrid = Grid({}, 1.0f, 90.0f);
    c.expected = c.edits;
    c.readsFile = false;
    cases.push_back(c);
  }
  {
    // The file's 0x1, the mark 0x20 that reading adds for its gain of 0.25, and the edited 0x4
    // together give 0x25.
    Case c{"flags are OR'ed with the file's (and its auto-gain mark)", variableGrid, {}, {}};
    c.edits.analysisFlags = 0x4u;
    c.expected.analysisFlags = 0x25u;
    cases.push_back(c);
  }
  {
    Case c{"flags without flags in the file", MetadataValues(), {}, {}};
    c.edits.analysisFlags = 0x4u;
    c.expected.analysisFlags = 0x4u;
    cases.push_back(c);
  }
  {
    Case c{"a title needs nothing from the file", variableGrid, {}, {}};
    c.edits.title = "New";
    c.expected.title = "New";
    c.readsFile = false;
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    Track track;
    track.file->SetStored(c.stored);
    Metadata metadata = track.Open();
    metadata.pendingValues = c.edits;
    ASSERT_TRUE(metadata.Write()) << c.name;
    const std::vector<MetadataValues> writes = track.file->Writes();
    ASSERT_EQ(writes.size(), 1u) << c.name;
    // Compares the whole value set, so a field that the case leaves unset in its expected values
    // must not be written either.
    EXPECT_EQ(writes[0], c.expected) << c.name;
    EXPECT_EQ(metadata.pendingValues, MetadataValues()) << c.name;
    EXPECT_EQ(track.file->Reads(), c.readsFile ? 1 : 0) << c.name;
  }
}

TEST(Metadata, WriteReadsTheFileOnlyWhenNotLoaded) {
  Track track;
  MetadataValues stored;
  stored.autoGain = 0.25;
  track.file->SetStored(stored);
  Metadata metadata = track.Open();
  ASSERT_TRUE(metadata.Read());
  // The file holds no such value, so finding 2.0 in the write proves that the completion used the
  // values in memory and not a second read.
  metadata.readValues.autoGainAdjust = 2.0;  // e.g. an unwritten edit the store laid over
  metadata.pendingValues.bpm = 128.0;
  ASSERT_TRUE(metadata.Write());
  EXPECT_EQ(track.file->Reads(), 1);
  EXPECT_EQ(track.file->Writes()[0].autoGainAdjust, Optional<double>(2.0));
}

// Writing over a file whose values could not be read would store zero gains and an empty grid
// over the real ones.
TEST(Metadata, WriteFailsWhenTheFileThatIsThereCannotBeRead) {
  MetadataValues stored;
  stored.autoGain = 0.25;
  stored.beatgrid = Grid({}, 0.5f, 120.0f);
  // Covers a file that was never read and one whose earlier Read failed. A failed Read must not
  // pass for a loaded file, or Write would complete the edit from empty values.
  for (const bool readBefore : {false, true}) {
    Track track;
    track.file->SetStored(stored);
    track.file->SetReadFails(true);
    Metadata metadata = track.Open();
    if (readBefore) {
      EXPECT_FALSE(metadata.Read());
    }
    metadata.pendingValues.bpm = 128.0;
    // Starts after the optional Read above, so both rounds expect the same two warnings, first
    // from the write and then from the commit.
    LogCapture log;
    EXPECT_FALSE(metadata.Commit());
    EXPECT_TRUE(track.file->Writes().empty());
    EXPECT_EQ(track.file->Stored(), stored);
    EXPECT_EQ(metadata.pendingValues.bpm, Optional<double>(128.0));  // kept for a later write
    EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Metadata"),
              (std::vector<std::string>{
                  "Failed to read metadata before writing it to file: /music/a.flac",
                  "Failed to push metadata to file: /music/a.flac"}));

    // Once the file reads again, the same edit goes through, completed from it.
    track.file->SetReadFails(false);
    EXPECT_TRUE(metadata.Commit());
    ASSERT_EQ(track.file->Writes().size(), 1u);
    EXPECT_EQ(track.file->Writes()[0].beatgrid, Optional<Beatgrid>(Grid({}, 0.5f, 128.0f)));
    EXPECT_EQ(track.file->Writes()[0].autoGain, Optional<double>(0.25));
  }

  // A file that is not there yet (a sidecar still to be made) has nothing to lose.
  Track sidecar;
  // Here the absent file is no read failure: the write goes ahead with nothing to complete from,
  // which for a BPM means the empty grid.
  sidecar.file->SetExists(false);
  sidecar.file->SetCanCreate(true);
  Metadata metadata = sidecar.Open();
  metadata.pendingValues.bpm = 128.0;
  EXPECT_TRUE(metadata.Commit());
  EXPECT_EQ(sidecar.file->Writes()[0].beatgrid, Optional<Beatgrid>(Beatgrid()));
}

TEST(Metadata, CommitTouchesTheFileOnlyWithSomethingPending) {
  Track track;
  Metadata metadata = track.Open();
  EXPECT_TRUE(metadata.Commit());
  EXPECT_EQ(track.file->Reads(), 0);
  EXPECT_TRUE(track.file->Writes().empty());

  // An empty flip under a key is enough to count as pending. The successful commit clears it, so
  // the loop entry below causes the second write on its own.
  metadata.pendingValues.flips[3] = Flip();
  EXPECT_TRUE(metadata.Commit());
  metadata.pendingValues.loops[1] = Optional<Marker>();  // a removal entry alone is an edit too
  EXPECT_TRUE(metadata.Commit());
  EXPECT_EQ(track.file->Writes().size(), 2u);
}

TEST(Metadata, CommitLogsAFailedWrite) {
  Track track;
  track.file->SetWriteFails(true);
  Metadata metadata = track.Open();
  // Flags need the file's values, so the completion runs before the write fails: 0x1 from the edit
  // and 0x2 from the file leave 0x3 pending.
  metadata.pendingValues.analysisFlags = 0x1u;
  MetadataValues stored;
  stored.analysisFlags = 0x2u;
  track.file->SetStored(stored);
  LogCapture log;
  EXPECT_FALSE(metadata.Commit());
  EXPECT_TRUE(log.Contains(google::GLOG_WARNING,
                           "[Metadata] Failed to push metadata to file: /music/a.flac"));
  // The completed edits stay, so a later write sends them again.
  EXPECT_EQ(metadata.pendingValues.analysisFlags, Optional<std::uint64_t>(0x3u));

  Metadata unsupported(Uri::FromFilePath("/music/a.xyz"), FileType::UNKNOWN, nullptr);
  unsupported.pendingValues.title = "x";
  // Drops the warning from the first commit, as the next check compares the full list of lines.
  log.Clear();
  EXPECT_FALSE(unsupported.Commit());
  EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Metadata"),
            std::vector<std::string>{"Failed to push metadata to 'file:///music/a.xyz' "
                                     "as it has no serializer."});
}

TEST(Metadata, CopiesWriteThroughTheirOwnSerializerAndMovesTakeItOver) {
  Track track;
  Metadata original = track.Open();
  // Loads the original first, so that the copy and the moved object have a loaded state to take
  // over.
  ASSERT_TRUE(original.Read());
  original.pendingValues.title = "Copy";
  const Metadata copy(original);
  EXPECT_TRUE(copy.IsLoaded());
  EXPECT_NE(copy.GetSerializer(), original.GetSerializer());
  // A copy of a copy still carries the pending title and reaches the same file through its own
  // serializer. Its commit clears only its own edits, so the original's title is still pending
  // afterwards.
  Metadata writer(copy);
  EXPECT_TRUE(writer.Commit());
  EXPECT_EQ(track.file->Stored().title, Optional<std::string>("Copy"));
  EXPECT_EQ(original.pendingValues.title, Optional<std::string>("Copy"));

  // Noted before the move, to show that the very same serializer object changes hands instead of
  // being made again.
  MetadataSerializer* const serializer = original.GetSerializer();
  Metadata moved(std::move(original));
  EXPECT_TRUE(moved.IsLoaded());
  EXPECT_EQ(moved.GetSerializer(), serializer);
  EXPECT_FALSE(original.IsLoaded());  // NOLINT: the moved-from state is specified
  EXPECT_EQ(moved.GetUri(), Uri::FromFilePath(kPath));
}

TEST(Metadata, CuePointsApplyThePendingEditsToTheReadOnes) {
  Track track;
  Metadata metadata = track.Open();
  Cue zero, two, four;
  zero.marker.start = 0;
  two.marker.start = 2000;
  four.marker.start = 4000;
  metadata.readValues.cues = {{0, zero}, {2, two}};
  // An entry with an unset value removes the cue of that number, and a set value adds one. Cue 0
  // has no edit and stays, 2 goes and 4 is added.
  metadata.pendingValues.cues = {{2, Optional<Cue>()}, {4, four}};
  const std::map<std::uint16_t, Cue> cues = metadata.GetCuePoints();
  EXPECT_EQ(cues, (std::map<std::uint16_t, Cue>{{0, zero}, {4, four}}));
}

}  // namespace
}  // namespace corvane::metadata

namespace corvane::metadata {
namespace {

// Choosing a serializer does not load anything: the new object is not loaded until it is read. A
// type without any metadata still gives an object with its type known, only without a serializer.
TEST(Metadata, ForFileTakesTheSerializerTheSystemChooses) {
  const Metadata movie = Metadata::ForFile("/music/clip.mov");  // sidecar only
  EXPECT_EQ(movie.GetFileType(), FileType::MOV);
  EXPECT_EQ(movie.GetUri(), Uri::FromFilePath("/music/clip.mov"));
  ASSERT_TRUE(movie.HasSerializer());
  EXPECT_TRUE(movie.GetSerializer()->CanCreate());
  EXPECT_FALSE(movie.IsLoaded());

  const Metadata flash = Metadata::ForFile("/music/clip.flv");  // no metadata at all
  EXPECT_EQ(flash.GetFileType(), FileType::FLV);
  EXPECT_FALSE(flash.HasSerializer());
}

}  // namespace
}  // namespace corvane::metadata
