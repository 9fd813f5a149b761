/*
 * Checks the song model in two ways. A bare SourceSong is compared with a table of names, default
 * texts, flags, ranges and descriptions. A song placed in a project is then changed by commands or
 * by its own setters, and read back from its fields, its saved JSON and the count of undo steps.
 * The table lists the values in their declared order, and the saved text keeps that order too,
 * leaving out transient values and ending with the child groups.
 */
#include "corvane/model/source_song.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <type_traits>
#include <vector>

#include "model_fixture.h"

namespace corvane::quillfin::model {
namespace {

using test::ModelTest;

// Gives a range limit as text, so that integer and double limits can be compared as one string.
// The lambda names its return type because the literal alone would deduce const char*. A limit of
// another type gives "-", which matches no range in the table.
std::string VariantText(const data::Variant& variant) {
  return variant.Visit([](const auto& held) -> std::string {
    using T = std::decay_t<decltype(held)>;
    // The held value arrives as a const reference; without the decay no comparison would be true
    // and each number would come out as "-".
    if constexpr (std::is_same_v<T, double> || std::is_same_v<T, int> ||
                  std::is_same_v<T, unsigned>) {
      return data::ValueToText(held);
    }
    return "-";
  });
}

TEST(SourceSongValues, ThirtyTwoValuesInOrder) {
  struct Row {
    const char* name;
    const char* text;
    // The two flags are independent: EditModeTempoMap is undoable but not stored, Length is stored
    // but not undoable, and IsScrubbing is neither.
    bool stored;
    bool undoable;
    const char* range;  // "MIN MAX ORIGIN" texts, "" without a constraint
    const char* description;
  };
  const Row rows[] = {
      {"Name", "", true, false, "", "The title of the source audio track"},
      {"Artist", "", true, false, "", "The artist of the source audio track"},
      {"File", "", true, false, "", "The file path of the source audio track"},
      {"ContentStatus", "0", false, false, "",
       "MISSING if the file cant be found, UNSUPPORTED if it can't be loaded, NORMAL otherwise."},
      {"OriginalBPM", "120.0000000000", true, true, "",
       "The original BPM of the source audio track"},
      {"BPM", "120.0000000000", true, true, "", "The current BPM of the source audio track"},
      {"Length", "0.0000000000", true, false, "",
       "The length of the source audio track in seconds"},
      {"PlayheadPosition", "0.0000000000", true, false, "",
       "The playhead position of the source audio track view"},
      {"IsScrubbing", "0", false, false, "",
       "Whether or not the source audio track playback is in scrubbing mode"},
      {"PlaybackSpeed", "1.0000000000", true, false, "",
       "The playback speed factor of the source audio track (1.0: normal speed, 0.5: half "
       "speed)"},
      {"KeySemitoneOffset", "0", true, true, "-24 24 -24",
       "The key shift value of the source audio track"},
      {"KeyCentOffset", "0.0000000000", true, true, "-50.0000000000 50.0000000000 -50.0000000000",
       "The key shift value of the source audio track"},
      {"SyncToHost", "1", true, true, "",
       "Whether or not the source audio track BPM is in sync with the host BPM"},
      {"BpmMultiplier", "1.0000000000", true, true, "",
       "The multiplier to apply to the host BPM when synced."},
      {"Key", "-1", true, false, "", "The musical key of the source audio track"},
      {"Analysis", "0.0000000000", true, false, "",
       "The analysis progress of the source audio track in decimal percentage (0.0 to 1.0) "},
      {"LastMidiNote", "4294967295|0", false, false, "",
       "The most recently received MIDI note and whether or not if it was accepted "},
      {"GlideDuration", "0.0000000000", true, true, "0.0000000000 5.0000000000 0.0000000000",
       "The duration of the glide"},
      {"GlideMode", "0", true, true, "", "The glide mode"},
      {"TempoMap", "undefined", true, true, "", "Serialized tempo map"},
      {"EditModeTempoMap", "", false, true, "",
       "Serialized tempo map which is only used while editing the beat grid."},
      {"TappingTempoMap", "", false, false, "",
       "Serialized tempo map which is only used with tap tempo beat grid."},
      {"EditModeOriginalBPM", "0.0000000000", false, true, "",
       "Original BPM of the source audio track which is only used while editing the beat grid."},
      {"BeatgridEditModeOn", "0", false, true, "", "Whether or not Beatgrid edit mode is active"},
      {"DownbeatIndex", "0", true, true, "",
       "Legacy downbeat index of the source audio track in the beatgrid. Note that this value is "
       "only valid in context of original unmodified beatgrid."},
      {"SampleRegions", "", true, false, "",
       "The areas (each area contains a start position and an end position (in seconds) in the "
       "source audio track) which generated from the fast Fourier transform buffers of the source "
       "audio track"},
      {"PitchShiftingMethod", "0", true, true, "", "Pitch shifting method"},
      {"IsLoadingNewFile", "0", false, true, "", "If the file being loaded is new"},
      {"ViewPosition", "0.0000000000", true, false, "",
       "The position (in seconds) of the center of the waveform view"},
      {"ViewDetail", "57.0000000000", true, false, "",
       "The level of detail in the waveform for this deck (pixels per second)"},
      {"EditMode", "0", false, false, "", "Whether or not the edit mode is active"},
      {"KeyAdjustSetToCents", "0", false, false, "",
       "Whether the UI is set to allow the cent offset or semitone offset to be changed"},
  };
  const SourceSong song;
  const auto& values = song.GetDataValues();
  // Both sizes are asserted before the loop because one index runs over both, and a longer value
  // list would read past the table. A new value needs its row at the matching position.
  ASSERT_EQ(values.size(), 32u);
  ASSERT_EQ(std::size(rows), 32u);
  int stored = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const data::DataValueBase& value = *values[i];
    EXPECT_EQ(value.GetName(), row.name);
    EXPECT_EQ(value.ToString(), row.text);
    EXPECT_EQ(!value.IsTransient(), row.stored);
    EXPECT_EQ(!value.SkipsUndo(), row.undoable);
    EXPECT_STREQ(value.GetDescription(), row.description);
    const std::vector<std::string> names = value.NamedValueNames();
    // MIN among the names is taken as the sign of a constraint. Comparing the flag with the range
    // text catches a range that was lost as well as one that was added.
    const bool constrained = std::find(names.begin(), names.end(), "MIN") != names.end();
    EXPECT_EQ(constrained, *row.range != '\0');
    if (constrained) {
      EXPECT_EQ(VariantText(value.GetNamedValue("MIN")) + " " +
                    VariantText(value.GetNamedValue("MAX")) + " " +
                    VariantText(value.GetNamedValue("ORIGIN")),
                row.range);
    }
    stored += row.stored;
  }
  // The sum counts the table's flags, and the loop has tied each of them to the model: 22 stored
  // values leave 10 transient ones.
  EXPECT_EQ(stored, 22);
  EXPECT_EQ(song.bpm.GetNamedValue("INITIAL_MINIMUM"), data::Variant(1.0));
  EXPECT_EQ(song.bpm.GetNamedValue("INITIAL_MAXIMUM"), data::Variant(999.0));
  // BPM publishes 1 and 999 under names of their own but has no constraint, which is why its row
  // has an empty range.
  EXPECT_EQ(song.bpm.GetConstraint(), nullptr);
  EXPECT_EQ(song.keyCentOffset.GetConstraint()->GetCurve(), data::NormalisationCurve::LINEAR);
  EXPECT_EQ(song.glideDuration.GetConstraint()->GetCurve(), data::NormalisationCurve::CUBIC);
  // The middle of the glide control is an eighth of its 5 s.
  EXPECT_DOUBLE_EQ(song.glideDuration.GetConstraint()->Denormalise(0.5), 0.625);
  // The cubic curve gives 5 * 0.5 * 0.5 * 0.5 = 0.625, and the way back is the cube root of 0.625
  // / 5. A linear curve would give 2.5 at the middle.
  EXPECT_DOUBLE_EQ(song.glideDuration.GetConstraint()->Normalise(0.625), 0.5);
  EXPECT_STREQ(song.GetDescription(),
               "This data group contains all the information about the source song, e.g. name / "
               "path / BPM / ... etc.");
}

// Puts a song into the fixture's project before each test. Commands reach it by path, such as
// project.sourceSong.BPM, and the tests read the same object through a pointer that does not own
// it.
class SourceSongTest : public ModelTest {
 protected:
  void SetUp() override { song = &AddSong(); }
  static constexpr const char* kSong = "project.sourceSong";
  std::string Value(const char* name) { return std::string(kSong) + "." + name; }
  SourceSong* song = nullptr;
};

// A value outside its range is no error for the sender: the command reports SUCCESS and the nearer
// limit is stored, so 30 becomes 24, -80 becomes -50 and 9 becomes 5.
TEST_F(SourceSongTest, ClampsIntoItsRanges) {
  EXPECT_EQ(SetData(Value("KeySemitoneOffset"), "30").type, data::CommandResponse::SUCCESS);
  EXPECT_EQ(SetData(Value("KeyCentOffset"), "-80").type, data::CommandResponse::SUCCESS);
  EXPECT_EQ(SetData(Value("GlideDuration"), "9").type, data::CommandResponse::SUCCESS);
  EXPECT_EQ(song->keySemitoneOffset.Get(), 24);
  EXPECT_EQ(song->keyCentOffset.Get(), -50.0);
  EXPECT_EQ(song->glideDuration.Get(), 5.0);
}

TEST_F(SourceSongTest, SaveHoldsTheStoredValuesInOrder) {
  song->sampleRegions.Set({{1.0, 2.5}, {3.25, 4.0}});
  // This value and the next are transient. Moving them off their defaults shows that the save
  // leaves them out for being transient, not for being unchanged.
  song->lastMidiNote.Set({40u, true});
  song->editModeTempoMap.Set("x");
  rapidjson::Document document;
  document.Parse(Stored(*song).c_str());
  ASSERT_TRUE(document.IsObject());
  std::vector<std::string> members;
  // RapidJSON iterates the members in the order of the text, so the comparison checks order as
  // well: 22 stored values, then two child groups.
  for (const auto& member : document["sourceSong"].GetObject()) {
    members.emplace_back(member.name.GetString());
  }
  const std::vector<std::string> expected = {"Name",
                                             "Artist",
                                             "File",
                                             "OriginalBPM",
                                             "BPM",
                                             "Length",
                                             "PlayheadPosition",
                                             "PlaybackSpeed",
                                             "KeySemitoneOffset",
                                             "KeyCentOffset",
                                             "SyncToHost",
                                             "BpmMultiplier",
                                             "Key",
                                             "Analysis",
                                             "GlideDuration",
                                             "GlideMode",
                                             "TempoMap",
                                             "DownbeatIndex",
                                             "SampleRegions",
                                             "PitchShiftingMethod",
                                             "ViewPosition",
                                             "ViewDetail",
                                             "metronome",
                                             "slicePalette"};
  EXPECT_EQ(members, expected);
  EXPECT_STREQ(document["sourceSong"]["SampleRegions"].GetString(),
               "1.0000000000|2.5000000000,3.2500000000|4.0000000000");
  EXPECT_STREQ(document["sourceSong"]["Key"].GetString(), "-1");
  EXPECT_STREQ(document["sourceSong"]["TempoMap"].GetString(), "undefined");

  SourceSong read;
  // The new song starts without regions, so equal lists can only come from the text. These
  // positions are exact in binary and in ten decimals, so plain equality holds.
  ASSERT_TRUE(model.GetStateSerialization().Deserialize(read, Stored(*song)));
  EXPECT_EQ(read.sampleRegions.Get(), song->sampleRegions.Get());
}

TEST_F(SourceSongTest, WhichChangesAreUndoSteps) {
  struct Row {
    const char* name;
    const char* data;
    bool step;
  };
  // The data is JSON: numbers are bare, enumerations and regions are quoted strings. Each entry
  // differs from the default of its value, so a row without a step is still a real change.
  const Row rows[] = {
      {"BPM", "98.0", true},
      {"GlideMode", "\"1\"", true},
      {"PitchShiftingMethod", "\"2\"", true},
      {"PlaybackSpeed", "0.5", false},
      {"Length", "12.5", false},
      {"PlayheadPosition", "3.0", false},
      {"Key", "\"5\"", false},
      {"Analysis", "0.5", false},
      {"SampleRegions", "\"1.0|2.0,3.0|4.0\"", false},
      {"ViewPosition", "7.0", false},
      {"ViewDetail", "114.0", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Counted anew for each row, so earlier steps do not matter: BPM must add exactly one,
    // PlaybackSpeed none.
    const std::size_t before = Steps();
    ASSERT_EQ(SetData(Value(row.name), row.data).type, data::CommandResponse::SUCCESS);
    EXPECT_EQ(Steps(), before + (row.step ? 1 : 0));
  }
  // A change that makes no undo step is still applied.
  EXPECT_EQ(song->sampleRegions.Get().size(), 2u);
  EXPECT_EQ(song->glideMode.Get(), audio::GlideMode::SUSTAIN);
}

}  // namespace
}  // namespace corvane::quillfin::model
