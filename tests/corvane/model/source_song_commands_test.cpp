// The source song's commands over a real tempo map, with the palette controller faked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "corvane/model/source_song.h"
#include "model_fixture.h"
#include "palette_fakes.h"
#include "support/log_capture.h"

namespace corvane::quillfin::model {
namespace {

using data::CommandResponse;
using musical_theory::TempoMap;
using musical_theory::TimeSignature;
using test::FakePaletteController;
using test::ModelTest;

constexpr const char* kSong = "project.sourceSong";

// Keeps each event as "category|action|label". An empty label leaves a trailing bar, as in
// "Project|Save beatgrid edit|".
class RecordingAnalytics : public Application::AnalyticsInterface {
 public:
  void SendEvent(const std::string& category, const std::string& action,
                 const std::string& label) override {
    events.push_back(category + "|" + action + "|" + label);
  }
  std::vector<std::string> events;
};

// Uses the song's own serialiser, so the result can be compared character by character with what
// the commands store.
std::string MapText(double bpm) {
  const TempoMap map(bpm, 0.25, TimeSignature());
  return SourceSong::SerializeTempoMap(&map);
}

class SongCommands : public ModelTest {
 protected:
  void SetUp() override {
    song = &AddSong();
    palette = song->GetSlicePalette();
    // The fake records the calls that "SetSlice" makes to the palette controller, and the tests
    // read them back from controller->calls.
    controller = std::make_unique<FakePaletteController>(*palette);
    application.AttachController<Application::AnalyticsInterface>(analytics);
    // Length and tempo are set without recording, so the history does not hold them and a later
    // Undo meets the command under test.
    Quietly([&] {
      song->length.Set(10.0);
      song->tempoMap.Set(MapText(120.0));
    });
  }
  // The analytics object is a member of this fixture and is destroyed before the base class, so
  // the application has to let go of it here. The fake controller goes while its palette still
  // exists.
  void TearDown() override {
    application.DetachController<Application::AnalyticsInterface>();
    controller.reset();
  }
  // Runs the work with undo recording paused. The pause lasts until the function returns, so tests
  // can prepare a state that Undo will not touch.
  template <class Work>
  void Quietly(Work&& work) {
    const data::ScopedRecordingPause pause(&model.GetHistory());
    work();
  }
  CommandResponse Song(const std::string& name, const std::string& parameters = "{}") {
    return Run(kSong, name, parameters);
  }
  // The position of the slice that "SetSlice" at the play head lays.
  double SlicedAt(double playhead) {
    // Earlier calls are dropped so the count of 1 below speaks for this command alone.
    controller->calls.clear();
    song->playheadPosition.Set(playhead);
    EXPECT_EQ(Song("SetSlice", R"({"slice_index":3})").type, CommandResponse::SUCCESS);
    EXPECT_EQ(controller->calls.size(), 1u);
    // EXPECT does not stop the test, so an empty list must not reach back(); -1 matches none of
    // the expected positions.
    return controller->calls.empty() ? -1.0 : controller->calls.back().position;
  }

  SourceSong* song = nullptr;
  SlicePalette* palette = nullptr;
  std::unique_ptr<FakePaletteController> controller;
  RecordingAnalytics analytics;
};

TEST_F(SongCommands, SetSliceQuantisesToEighthNotes) {
  EXPECT_DOUBLE_EQ(SlicedAt(1.1), 1.1);  // "Quantize" off
  project.quantize.Set(true);
  // At 120 BPM an eighth is 0.25 s. 1.1 is 0.10 from 1.0 and 0.15 from 1.25, so it goes down; 1.13
  // is 0.13 and 0.12 away, so it goes up.
  EXPECT_DOUBLE_EQ(SlicedAt(1.1), 1.0);
  EXPECT_DOUBLE_EQ(SlicedAt(1.13), 1.25);
  EXPECT_DOUBLE_EQ(SlicedAt(11.0), 10.0);  // kept inside the song

  // While the beatgrid is edited the edit-mode map counts: at 100 BPM an eighth is 0.3 s.
  Quietly([&] {
    song->beatgridEditModeOn.Set(true);
    song->editModeTempoMap.Set(MapText(100.0));
  });
  // 1.1 / 0.3 is about 3.67, which rounds to 4 eighths or 1.2 s. The song's own 120 BPM map would
  // have given 1.0.
  EXPECT_DOUBLE_EQ(SlicedAt(1.1), 1.2);
  Quietly([&] {
    song->beatgridEditModeOn.Set(false);
    song->tempoMap.Set("undefined");
  });
  // Quantising is still on, but text that holds no tempo map leaves the position as it is. The
  // same goes for "not a map" below, where 1.13 would otherwise become 1.25.
  EXPECT_DOUBLE_EQ(SlicedAt(1.1), 1.1);
  Quietly([&] { song->tempoMap.Set("not a map"); });
  EXPECT_DOUBLE_EQ(SlicedAt(1.13), 1.13);
  EXPECT_EQ(controller->calls.back().index, 3);
}

TEST_F(SongCommands, SetSliceHandsThePaletteAPositionAndAColour) {
  controller->calls.clear();
  // A given position takes the place of the play head, and a JSON integer is accepted for it.
  EXPECT_EQ(Song("SetSlice", R"({"slice_index":2,"slice_position":4})").type,
            CommandResponse::SUCCESS);
  ASSERT_EQ(controller->calls.size(), 1u);
  EXPECT_EQ(controller->calls[0].position, 4.0);
  // The overview's colour: full saturation and value, opaque.
  const Color colour = controller->calls[0].color;
  EXPECT_EQ(std::max({colour.red, colour.green, colour.blue}), 1.0);
  EXPECT_EQ(std::min({colour.red, colour.green, colour.blue}), 0.0);
  EXPECT_EQ(colour.alpha, 1.0);

  // The colour is written without '#' here, unlike the slice's own Color value, which refuses that
  // form. The last two digits are the alpha, 80 being 128 of 255.
  EXPECT_EQ(Song("SetSlice", R"({"slice_index":2,"slice_color":"00ff0080"})").type,
            CommandResponse::SUCCESS);
  EXPECT_EQ(controller->calls.back().color.green, 1.0);
  EXPECT_EQ(controller->calls.back().color.alpha, 128 / 255.0);

  // A colour that is present is passed on as it is; the palette refuses what is no text.
  const CommandResponse refused = Song("SetSlice", R"({"slice_index":2,"slice_color":12})");
  EXPECT_EQ(refused.type, CommandResponse::INVALID_COMMAND);
  EXPECT_EQ(refused.error,
            "Can't get all the required parameters from the SetSliceCommand command");
  // The refused command does not show up among the recorded calls, so the count stays at the two
  // accepted ones.
  EXPECT_EQ(controller->calls.size(), 2u);
  EXPECT_EQ(Steps(), 0u);

  // A song built on its own has no palette child. The command is handed to it directly because it
  // sits in no tree a path could reach.
  SourceSong lone;
  const data::DataCommand command("SetSlice", -1, "sourceSong");
  EXPECT_EQ(lone.ProcessCommand(command, client).error,
            "Slice palette should always exist - it has the same life time as the source song.");
}

TEST_F(SongCommands, BeatgridEditingStates) {
  const std::string analysed = song->tempoMap.Get();
  const std::string edited = MapText(90.0);
  // The state before the command comes first, then the command and its error, then the state after
  // it.
  struct Row {
    bool editing;
    const char* tapping;
    const char* command;
    const char* error;  // "" for SUCCESS
    bool editingAfter;
    std::string editMapAfter;
    std::string tappingAfter;
    std::string tempoMapAfter;
  };
  // A tapping map that is not empty is what marks tapping as started. Start copies the song's map
  // into the edit map, and save moves the edit map into the song. Starting to tap copies the edit
  // map into the tapping map, and ending moves it back. Cancel and save leave the tapping map
  // alone. Refused commands change nothing, and edit mode is checked before tapping, as the
  // "tapped" row outside edit mode shows.
  const Row rows[] = {
      {false, "", "StartBeatgridEdit", "", true, analysed, "", analysed},
      {true, "", "StartBeatgridEdit", "Beatgrid is already being edited.", true, edited, "",
       analysed},
      {false, "", "SaveBeatgridEdit", "Beatgrid has not been edited.", false, edited, "", analysed},
      {false, "", "CancelBeatgridEdit", "Beatgrid has not been edited.", false, edited, "",
       analysed},
      {true, "tapped", "CancelBeatgridEdit", "", false, "", "tapped", analysed},
      {true, "tapped", "SaveBeatgridEdit", "", false, "", "tapped", edited},
      {false, "", "StartBeatgridTapTempo", "Beatgrid must be in edit mode.", false, edited, "",
       analysed},
      {true, "", "StartBeatgridTapTempo", "", true, edited, edited, analysed},
      {true, "tapped", "StartBeatgridTapTempo", "Beatgrid Tap Tempo action has already started.",
       true, edited, "tapped", analysed},
      {false, "tapped", "EndBeatgridTapTempo", "Beatgrid must be in edit mode.", false, edited,
       "tapped", analysed},
      {true, "", "EndBeatgridTapTempo", "Beatgrid Tap Tempo action was not started.", true, edited,
       "", analysed},
      {true, "tapped", "EndBeatgridTapTempo", "", true, "tapped", "", analysed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + (row.editing ? " editing" : " not editing"));
    // All four values are set anew for each row, so rows do not depend on one another and can be
    // reordered.
    Quietly([&] {
      song->tempoMap.Set(analysed);
      song->beatgridEditModeOn.Set(row.editing);
      song->editModeTempoMap.Set(edited);
      song->tappingTempoMap.Set(row.tapping);
    });
    const CommandResponse response = Song(row.command);
    EXPECT_EQ(response.error, row.error);
    EXPECT_EQ(song->beatgridEditModeOn.Get(), row.editingAfter);
    EXPECT_EQ(song->editModeTempoMap.Get(), row.editMapAfter);
    EXPECT_EQ(song->tappingTempoMap.Get(), row.tappingAfter);
    EXPECT_EQ(song->tempoMap.Get(), row.tempoMapAfter);
  }
}

TEST_F(SongCommands, StartWithAndWithoutConversion) {
  // A map of one marker per beat: the editor needs it converted.
  musical_theory::TempoMap beats(120.0, 0.25, TimeSignature());
  // The constructor's marker plus eleven added ones, 0.5 s apart, make one per beat at 120 BPM.
  for (int i = 1; i < 12; ++i) beats.AddTempoMarker(i * 0.5, 120.0, 0.25);
  const std::string text = SourceSong::SerializeTempoMap(&beats);
  Quietly([&] { song->tempoMap.Set(text); });
  EXPECT_EQ(Song("StartBeatgridEdit", R"({"convert_tempo_map":false})").type,
            CommandResponse::SUCCESS);
  EXPECT_EQ(song->editModeTempoMap.Get(), text);
  // Needed before the next start, which would be refused while the song is still being edited.
  Song("CancelBeatgridEdit");
  // A number is accepted but does not count as true: the map is copied without conversion.
  EXPECT_EQ(Song("StartBeatgridEdit", R"({"convert_tempo_map":1})").type, CommandResponse::SUCCESS);
  EXPECT_EQ(song->editModeTempoMap.Get(), text);
  Song("CancelBeatgridEdit");
  EXPECT_EQ(Song("StartBeatgridEdit", R"({"convert_tempo_map":true})").type,
            CommandResponse::SUCCESS);
  EXPECT_EQ(song->editModeTempoMap.Get(), SourceSong::ConvertTempoMapForEditing(text, 0));
  // Rules out that both sides of the comparison above are empty because the conversion failed.
  EXPECT_NE(song->editModeTempoMap.Get(), "");
  Song("CancelBeatgridEdit");

  // A conversion that clears the grid tells the user, so a save is not a silent loss.
  Quietly([&] { song->downbeatIndex.Set(40); });
  // Downbeat 40 lies beyond the map's twelve markers, so the conversion yields an empty map. The
  // command still succeeds and editing begins, with the warning as the sign of it.
  EXPECT_EQ(Song("StartBeatgridEdit", R"({"convert_tempo_map":true})").type,
            CommandResponse::SUCCESS);
  EXPECT_EQ(song->editModeTempoMap.Get(), "");
  EXPECT_EQ(application.statusMessage.Get().type, "Warning");
  EXPECT_EQ(application.statusMessage.Get().text,
            "Could not convert existing beatgrid for editing. Beatgrid has been cleared.");
}

TEST_F(SongCommands, SaveResetsTheDownbeatAndUndoesAsOneStep) {
  const std::string analysed = song->tempoMap.Get();
  const std::string edited = MapText(90.0);
  Quietly([&] {
    song->downbeatIndex.Set(3);
    song->originalBpm.Set(120.0);
  });
  ASSERT_EQ(Song("StartBeatgridEdit").type, CommandResponse::SUCCESS);
  // Starting an edit is itself undoable: edit mode goes off and the edit map is empty again.
  ASSERT_EQ(Run("application", "Undo").type, CommandResponse::SUCCESS);
  EXPECT_FALSE(song->beatgridEditModeOn.Get());
  EXPECT_EQ(song->editModeTempoMap.Get(), "");

  ASSERT_EQ(Song("StartBeatgridEdit").type, CommandResponse::SUCCESS);
  // Stands in for the user's edits. They are not recorded, so the Undo after the save takes back
  // the save and not these values.
  Quietly([&] {
    song->editModeTempoMap.Set(edited);
    song->editModeOriginalBpm.Set(90.0);
  });
  // Must come after the edit map is set, because it copies that map into the tapping map, where
  // the checks below expect to find it.
  ASSERT_EQ(Song("StartBeatgridTapTempo").type, CommandResponse::SUCCESS);
  ASSERT_EQ(Song("SaveBeatgridEdit").type, CommandResponse::SUCCESS);
  EXPECT_EQ(song->downbeatIndex.Get(), 0u);
  EXPECT_EQ(song->tempoMap.Get(), edited);
  EXPECT_EQ(song->originalBpm.Get(), 90.0);
  EXPECT_EQ(song->tappingTempoMap.Get(), edited);

  // One Undo has to restore the map, the tempo, the downbeat and the editing state together; a
  // save split into several steps would fail here.
  ASSERT_EQ(Run("application", "Undo").type, CommandResponse::SUCCESS);
  EXPECT_EQ(song->tempoMap.Get(), analysed);
  EXPECT_EQ(song->originalBpm.Get(), 120.0);
  EXPECT_EQ(song->downbeatIndex.Get(), 3u);
  EXPECT_TRUE(song->beatgridEditModeOn.Get());
  EXPECT_EQ(song->editModeTempoMap.Get(), edited);
  EXPECT_EQ(song->tappingTempoMap.Get(), edited);  // never undone

  // With the downbeat at 0 a save leaves it alone.
  Quietly([&] { song->downbeatIndex.Set(0); });
  int downbeat_changes = 0;
  const data::CallerID observer;
  data::DataConnection::HandleList handles;
  song->downbeatIndex.AddCallback(
      handles, [&](const unsigned&) { ++downbeat_changes; }, &observer);
  // Drops any call made while registering, so what is counted comes from the save.
  downbeat_changes = 0;
  ASSERT_EQ(Song("SaveBeatgridEdit").type, CommandResponse::SUCCESS);
  EXPECT_EQ(downbeat_changes, 0);
  // The two starts and two saves are reported; tapping and the undos add no events.
  EXPECT_EQ(analytics.events,
            (std::vector<std::string>{
                "Project|Activate Grid Edit Mode|", "Project|Activate Grid Edit Mode|",
                "Project|Save beatgrid edit|", "Project|Save beatgrid edit|"}));
}

TEST_F(SongCommands, EnableWarplineRoundsTheKeysInOneStep) {
  // Prepared without recording, so the single step counted later belongs to the command.
  Quietly([&] {
    song->keyCentOffset.Set(30.0);
    song->pitchShiftingMethod.Set(audio::PitchShiftingMethod::RESAMPLER_WITH_KEY_PRECENDENCE);
    LaySlice(*palette->GetSlicePad(0), 0, 1).keySemitoneOffset.Set(-2.5);
    LaySlice(*palette->GetSlicePad(1), 1, 2).keySemitoneOffset.Set(2.5);
    LaySlice(*palette->GetSlicePad(2), 2, 3).keySemitoneOffset.Set(-0.5);
  });
  // Reads the slices' keys in pad order, which is the order of the expected lists.
  const auto keys = [&] {
    std::vector<double> found;
    palette->ForEachSlice([&](Slice& slice) { found.push_back(slice.keySemitoneOffset.Get()); });
    return found;
  };
  // Text and a missing parameter get the same error. The step count of 1 further down shows that
  // neither left anything in the history.
  EXPECT_EQ(Song("EnableWarpline", R"({"enable":"yes"})").error,
            "Command must specify enable parameter");
  EXPECT_EQ(Song("EnableWarpline", R"({})").error, "Command must specify enable parameter");
  ASSERT_EQ(Song("EnableWarpline", R"({"enable":true})").type, CommandResponse::SUCCESS);
  EXPECT_EQ(song->keyCentOffset.Get(), 0.0);
  // Halves round away from zero: -2.5 to -3, 2.5 to 3 and -0.5 to -1. Rounding to the even
  // neighbour would give -2, 2 and 0.
  EXPECT_EQ(keys(), (std::vector<double>{-3.0, 3.0, -1.0}));
  EXPECT_EQ(song->pitchShiftingMethod.Get(), audio::PitchShiftingMethod::VORN);
  // The cent offset, the slices' keys and the method change together, so one Undo brings the
  // fractional keys back.
  EXPECT_EQ(Steps(), 1u);
  ASSERT_EQ(Run("application", "Undo").type, CommandResponse::SUCCESS);
  EXPECT_EQ(song->keyCentOffset.Get(), 30.0);
  EXPECT_EQ(keys(), (std::vector<double>{-2.5, 2.5, -0.5}));

  // Switching off changes the method and leaves the keys alone: 30 cents and the fractional
  // offsets, restored by the Undo, stay as they are.
  ASSERT_EQ(Song("EnableWarpline", R"({"enable":false})").type, CommandResponse::SUCCESS);
  EXPECT_EQ(song->pitchShiftingMethod.Get(),
            audio::PitchShiftingMethod::RESAMPLER_WITH_KEY_PRECENDENCE);
  EXPECT_EQ(song->keyCentOffset.Get(), 30.0);
  EXPECT_EQ(keys(), (std::vector<double>{-2.5, 2.5, -0.5}));
  // The refused commands and the Undo send no event.
  EXPECT_EQ(analytics.events, (std::vector<std::string>{"Project|Toggle Warpline|On",
                                                        "Project|Toggle Warpline|Off"}));
}

TEST_F(SongCommands, StopAnalysisReachesEveryRegistration) {
  int heard_by_sender = 0, heard_by_shell = 0;
  const data::CallerID shell;
  // Registered under the client's own id, to show that the party sending the command is notified
  // like the others. Both handles are kept so the registrations last through the command.
  auto sender_handle = song->StopAnalysisCallbacks.Add([&] { ++heard_by_sender; }, &client);
  auto shell_handle = song->StopAnalysisCallbacks.Add([&] { ++heard_by_shell; }, &shell);
  EXPECT_EQ(Song("StopAnalysisOfRelocatedSourceSong").type, CommandResponse::SUCCESS);
  EXPECT_EQ(heard_by_sender, 1);
  EXPECT_EQ(heard_by_shell, 1);
}

}  // namespace
}  // namespace corvane::quillfin::model
