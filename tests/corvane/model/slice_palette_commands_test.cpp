// The palette's pad, auto-set and slicer commands, with the engine's side played by fakes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "model_fixture.h"
#include "palette_fakes.h"
#include "support/log_capture.h"

namespace corvane::quillfin::model {
namespace {

using data::CommandResponse;
using test::FakePaletteController;
using test::ModelTest;
using test::PadEvent;
using test::RecordingListeners;

constexpr const char* kPalette = "project.sourceSong.slicePalette";

// The palette belongs to a song added to the model, and the raw pointers only borrow both. The
// engine fakes are left out by default, so a test can also show what a command does when nobody is
// attached.
class PaletteCommands : public ModelTest {
 protected:
  void SetUp() override {
    song = &AddSong();
    palette = song->GetSlicePalette();
  }
  void WithEngine() {
    listeners = std::make_unique<RecordingListeners>(*palette);
    controller = std::make_unique<FakePaletteController>(*palette);
  }
  // Both fakes were built on the palette, so they are released here while it still exists, in the
  // reverse order of their creation. For tests that never called WithEngine the pointers are null
  // and the resets do nothing.
  void TearDown() override {
    controller.reset();
    listeners.reset();
  }
  // Dereferences the lookup without a check, so the index must name an existing pad. The palette
  // starts with pads 0 to 31.
  SlicePad& Pad(unsigned index) { return *palette->GetSlicePad(index); }
  CommandResponse Palette(const std::string& name, const std::string& parameters = "{}") {
    return Run(kPalette, name, parameters);
  }
  // Pads with slices at their index in seconds.
  void LaySlices(std::initializer_list<unsigned> pads) {
    // The start position doubles as a label: pad 9 gets a slice starting at 9.0, and the swap
    // tests recognise a moved slice by that number.
    for (unsigned pad : pads) LaySlice(Pad(pad), pad, pad + 0.5);
  }
  std::vector<int> Selected() const { return palette->selectedSlices.Get(); }
  // Gives the newest recorded action, or an empty string when the history has none, so a
  // comparison fails cleanly instead of reading past an empty list.
  std::string LastAction() {
    const std::vector<std::string> names = model.GetHistory().GetActionNames();
    return names.empty() ? "" : names.back();
  }

  SourceSong* song = nullptr;
  SlicePalette* palette = nullptr;
  std::unique_ptr<RecordingListeners> listeners;
  std::unique_ptr<FakePaletteController> controller;
};

TEST_F(PaletteCommands, RefusalsAnswerTheirTextAndChangeNothing) {
  WithEngine();
  // Only pads 0 and 2 hold slices, which makes source pad 3 in the table an empty one. The
  // selection is filled too, so an unwanted change to it would show in the tree comparison.
  LaySlices({0, 2});
  palette->selectedSlices.Set({0});
  struct Case {
    const char* name;
    const char* parameters;
    const char* error;
  };
  // Indices must be JSON integers: "1", 1.5 and 1.0 are all refused, and ignore_hold_mode must be
  // a real boolean. Words are matched exactly, so a capital letter or a trailing space makes an
  // action invalid. ClearPad refuses both 32 and -1, while the pad events refuse negative indices
  // with a text of their own.
  const Case cases[] = {
      {"ClearPad", "{}", "Can't get the required pad_index parameter from the command"},
      {"ClearPad", R"({"pad_index":"1"})",
       "Can't get the required pad_index parameter from the command"},
      {"ClearPad", R"({"pad_index":32})",
       "Can't find the corresponding slice pad, check if the pad_index you passed in is valid"},
      {"ClearPad", R"({"pad_index":-1})",
       "Can't find the corresponding slice pad, check if the pad_index you passed in is valid"},
      {"DuplicatePad", R"({"source_pad_index":0})",
       "Can't get all the required parameters from the command"},
      {"DuplicatePad", R"({"source_pad_index":0,"target_pad_index":1.5})",
       "Can't get all the required parameters from the command"},
      {"DuplicatePad", R"({"source_pad_index":3,"target_pad_index":4})",
       "Can't find the source slice, check if the source_pad_index you passed in is valid"},
      {"SwapPads", R"({"target_pad_index":1})", "Could not get slice indices from the command!"},
      {"SetSlice", R"({"slice_index":1,"slice_position":2.0})",
       "Can't get all the required parameters from the SetSliceCommand command"},
      {"SetSlice", R"({"slice_index":1,"slice_position":"2","slice_color":"ff0000ff"})",
       "Can't get all the required parameters from the SetSliceCommand command"},
      {"SetSlice", R"({"slice_index":1.0,"slice_position":2,"slice_color":"ff0000ff"})",
       "Can't get all the required parameters from the SetSliceCommand command"},
      {"PadOn", "{}", "Can't get the slice index from the command."},
      {"PadOn", R"({"slice_index":"3"})", "Can't get the slice index from the command."},
      {"PadOn", R"({"slice_index":-1})", "Index must be positive value."},
      {"PadOff", R"({"ignore_hold_mode":false})", "Can't get the slice index from the command."},
      {"PadOff", R"({"slice_index":-2,"ignore_hold_mode":false})", "Index must be positive value."},
      {"PadOff", R"({"slice_index":1})",
       "Can't get the ignore hold mode setting from the command."},
      {"PadOff", R"({"slice_index":1,"ignore_hold_mode":1})",
       "Can't get the ignore hold mode setting from the command."},
      {"PadOff", R"({"slice_index":1,"ignore_hold_mode":"true"})",
       "Can't get the ignore hold mode setting from the command."},
      {"ChangeSlicerLength", "{}", "Can't get the action parameter from the command"},
      {"ChangeSlicerLength", R"({"action":1})", "Can't get the action parameter from the command"},
      {"ChangeSlicerLength", R"({"action":"Increment"})",
       "Invalid parameter! You should either increase or decrease the slicer length!"},
      {"ChangeSlicerLength", R"({"action":"increment "})",
       "Invalid parameter! You should either increase or decrease the slicer length!"},
      {"ShiftSlicerSlices", "{}", "Can't get the direction parameter from the command"},
      {"ShiftSlicerSlices", R"({"direction":1})",
       "Can't get the direction parameter from the command"},
      {"ShiftSlicerSlices", R"({"direction":"Forward"})",
       "Invalid parameter! You should shift the slices either forward or backward!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.parameters);
    const std::string before = Tree(*palette);
    const CommandResponse response = Palette(c.name, c.parameters);
    EXPECT_EQ(response.type, CommandResponse::INVALID_COMMAND);
    EXPECT_EQ(response.error, c.error);
    EXPECT_EQ(Tree(*palette), before);
  }
  // A refusal must also stay invisible outside the palette: no listener hears it, the controller
  // isn't called and the user gets no undo step that would do nothing.
  EXPECT_EQ(listeners->Calls(), 0u);
  EXPECT_TRUE(controller->calls.empty());
  EXPECT_EQ(Steps(), 0u);
}

TEST_F(PaletteCommands, RefusalsOfAPaletteWithAMissingPad) {
  LaySlices({0});
  {
    // Keeps the removal of the pad out of the undo history. The inner scope ends the pause before
    // the commands run, so they are tried under normal recording.
    const data::ScopedRecordingPause pause(&model.GetHistory());
    palette->RemoveChildGroup(&Pad(31));
  }
  const std::string before = Tree(*palette);
  // Index 31 is within the range but its pad is gone, and that is an error. An index outside the
  // range, such as 32, is instead accepted without effect, as a later test shows.
  EXPECT_EQ(Palette("DuplicatePad", R"({"source_pad_index":0,"target_pad_index":31})").error,
            "Can't find the target slice pad, check if the target_pad_index you passed in is "
            "valid");
  EXPECT_EQ(Palette("SwapPads", R"({"source_pad_index":0,"target_pad_index":31})").error,
            "Could not get slice pads from given indices!");
  EXPECT_EQ(Tree(*palette), before);
}

// The parameters are complete and of the right types, so the refusal can only come from the absent
// controller.
TEST_F(PaletteCommands, SetSliceWithoutAControllerIsRefused) {
  const CommandResponse response =
      Palette("SetSlice", R"({"slice_index":1,"slice_position":2.0,"slice_color":"ff0000ff"})");
  EXPECT_EQ(response.type, CommandResponse::INVALID_COMMAND);
  EXPECT_EQ(response.error, "No slice palette controller is attached.");
}

TEST_F(PaletteCommands, SetSliceColours) {
  WithEngine();
  // Eight digits are read as red, green, blue and alpha: in ff000080 the last pair is hex 80,
  // which is 128, giving an alpha of 128 / 255, about 0.5.
  Color half_red(255, 0, 0);
  half_red.alpha = 128 / 255.0;
  // Six digits give an opaque colour. Text of another length, such as abc, or with characters that
  // aren't hex falls back to the default Color, and the command still succeeds and reaches the
  // controller.
  const std::pair<const char*, Color> cases[] = {
      {"ff000080", half_red}, {"ff0000", Color(255, 0, 0)}, {"abc", Color()},
      {"zzzzzzzz", Color()},  {"zzzzzz", Color()},
  };
  for (const auto& [text, colour] : cases) {
    SCOPED_TRACE(text);
    controller->calls.clear();
    const CommandResponse response = Palette(
        "SetSlice",
        std::string(R"({"slice_index":3,"slice_position":1.5,"slice_color":")") + text + "\"}");
    EXPECT_EQ(response.type, CommandResponse::SUCCESS);
    ASSERT_EQ(controller->calls.size(), 1u);
    EXPECT_EQ(controller->calls[0].index, 3);
    EXPECT_EQ(controller->calls[0].position, 1.5);
    EXPECT_EQ(controller->calls[0].color, colour);
  }
  // The position may be written as an integer, unlike the index, which may not be written as a
  // float: 2 arrives at the controller as 2.0.
  EXPECT_EQ(
      Palette("SetSlice", R"({"slice_index":3,"slice_position":2,"slice_color":"ff0000"})").type,
      CommandResponse::SUCCESS);
  EXPECT_EQ(controller->calls.back().position, 2.0);
  EXPECT_EQ(Steps(), 0u);
}

TEST_F(PaletteCommands, Velocities) {
  WithEngine();
  const float normal = 100.0f / 127.0f;
  struct Case {
    const char* name;
    const char* parameters;
    PadEvent event;
    bool warns;
  };
  // A velocity from 0 to 127 is divided by 127, so 40 becomes about 0.315. A missing one counts as
  // 100 without a warning. One out of range warns and is replaced, by 100 for PadOn but by 64 for
  // PadOff, so 200 there becomes 64 / 127. Index 40 goes through although there is no such pad,
  // because only negative indices are refused.
  const Case cases[] = {
      {"PadOn", R"({"slice_index":1,"velocity":127})", {1, 1.0f, false}, false},
      {"PadOn", R"({"slice_index":1,"velocity":0})", {1, 0.0f, false}, false},
      {"PadOn", R"({"slice_index":1,"velocity":128})", {1, normal, false}, true},
      {"PadOn", R"({"slice_index":1,"velocity":-1})", {1, normal, false}, true},
      {"PadOn", R"({"slice_index":1})", {1, normal, false}, false},
      {"PadOn", R"({"slice_index":40,"velocity":40})", {40, 40.0f / 127.0f, false}, false},
      {"PadOff",
       R"({"slice_index":2,"ignore_hold_mode":true,"velocity":200})",
       {2, 64.0f / 127.0f, true},
       true},
      {"PadOff", R"({"slice_index":2,"ignore_hold_mode":false})", {2, normal, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    // A fresh capture for each case keeps a warning logged by one case from satisfying the next.
    corvane::test::LogCapture log;
    listeners->padOn.clear();
    listeners->padOff.clear();
    EXPECT_EQ(Palette(c.name, c.parameters).type, CommandResponse::SUCCESS);
    const auto& events = std::string(c.name) == "PadOn" ? listeners->padOn : listeners->padOff;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], c.event);
    EXPECT_EQ(log.Contains(google::GLOG_WARNING, "[Model] Velocity is out of range 0-127"),
              c.warns);
  }
  EXPECT_EQ(Steps(), 0u);
  // The sender's own registrations are skipped.
  listeners->padOn.clear();
  // Sends the command under the listeners' own caller ID, which is why their PadOn callback stays
  // silent this time.
  Run(kPalette, "PadOn", R"({"slice_index":1})", &listeners->GetCallerID());
  EXPECT_TRUE(listeners->padOn.empty());
}

// The favourite survives and stays selected, while pad 5 loses its slice and leaves the selection.
// The playing index drops to -1 even though pad 2, the one that was playing, keeps its slice.
TEST_F(PaletteCommands, DeleteNonfavouritedSelectionKeepsTheFavourite) {
  WithEngine();
  LaySlices({2, 5});
  Pad(2).favourite.Set(true);
  palette->selectedSlices.Set({2, 5});
  palette->playingSliceIndex.Set(2);
  EXPECT_EQ(Palette("DeleteNonfavouritedSelection").type, CommandResponse::SUCCESS);
  EXPECT_NE(Pad(2).GetSlice(), nullptr);
  EXPECT_TRUE(Pad(2).favourite.Get());
  EXPECT_EQ(Pad(5).GetSlice(), nullptr);
  EXPECT_EQ(Selected(), std::vector<int>{2});
  EXPECT_EQ(palette->playingSliceIndex.Get(), -1);
  EXPECT_EQ(LastAction(), "DeleteNonfavouritedSelection");
}

TEST_F(PaletteCommands, DeleteSelectionOfAFavouriteUndoesInOneStepWithoutTheSelection) {
  WithEngine();
  LaySlices({3});
  Pad(3).favourite.Set(true);
  Pad(3).GetSlice()->level.Set(4.0);
  palette->selectedSlices.Set({3});
  // Counted after the setup, so that only the step added by the deletion is measured.
  const std::size_t before = Steps();
  EXPECT_EQ(Palette("DeleteSelection").type, CommandResponse::SUCCESS);
  EXPECT_EQ(Pad(3).GetSlice(), nullptr);
  EXPECT_FALSE(Pad(3).favourite.Get());
  EXPECT_TRUE(Selected().empty());
  ASSERT_EQ(Steps(), before + 1);
  ASSERT_EQ(Run("application", "Undo").type, CommandResponse::SUCCESS);
  ASSERT_NE(Pad(3).GetSlice(), nullptr);
  EXPECT_EQ(Pad(3).GetSlice()->level.Get(), 4.0);
  EXPECT_TRUE(Pad(3).favourite.Get());
  // Undo brings back the slice with its level and the favourite mark, but not the selection, which
  // isn't part of the undone step.
  EXPECT_TRUE(Selected().empty());
}

TEST_F(PaletteCommands, ASelectionHoldingAMissingPad) {
  WithEngine();
  LaySlices({1, 4});
  // The missing pad 33 stands between two real ones to show that the deletion doesn't stop there:
  // pad 4 is still cleared after it. The command reports the error at the end, and 33 is what
  // remains selected.
  palette->selectedSlices.Set({1, 33, 4});
  const CommandResponse response = Palette("DeleteSelection");
  EXPECT_EQ(response.type, CommandResponse::INVALID_COMMAND);
  EXPECT_EQ(response.error, "Selected slice indices will always have a corresponding slice pad");
  EXPECT_EQ(Pad(1).GetSlice(), nullptr);
  EXPECT_EQ(Pad(4).GetSlice(), nullptr);
  EXPECT_EQ(Selected(), std::vector<int>{33});
}

// Clearing a pad without a slice succeeds but does nothing: its favourite mark stays and no undo
// step appears. Once the pad holds a slice, clearing removes the slice and the mark together.
TEST_F(PaletteCommands, ClearPad) {
  WithEngine();
  Pad(6).favourite.Set(true);
  const std::size_t before = Steps();
  EXPECT_EQ(Palette("ClearPad", R"({"pad_index":6})").type, CommandResponse::SUCCESS);
  EXPECT_TRUE(Pad(6).favourite.Get());
  EXPECT_EQ(Steps(), before);
  LaySlices({6});
  palette->keyboardModeIndex.Set(6);
  EXPECT_EQ(Palette("ClearPad", R"({"pad_index":6})").type, CommandResponse::SUCCESS);
  EXPECT_EQ(Pad(6).GetSlice(), nullptr);
  EXPECT_FALSE(Pad(6).favourite.Get());
  EXPECT_EQ(palette->keyboardModeIndex.Get(), -1);  // the controller's reaction
  EXPECT_TRUE(Selected().empty());
  EXPECT_EQ(LastAction(), "ClearPad");
}

TEST_F(PaletteCommands, DuplicatePadOntoAndFromFavourites) {
  WithEngine();
  LaySlices({0, 1});
  Pad(0).GetSlice()->reverse.Set(true);
  Pad(1).favourite.Set(true);
  const std::string before = Tree(*palette);
  // A favourite target is protected: the command answers success but leaves the whole tree as it
  // was, so the response alone doesn't tell whether a copy was made.
  EXPECT_EQ(Palette("DuplicatePad", R"({"source_pad_index":0,"target_pad_index":1})").type,
            CommandResponse::SUCCESS);
  EXPECT_EQ(Tree(*palette), before);

  Pad(0).favourite.Set(true);
  palette->selectedSlices.Set({7, 9});
  EXPECT_EQ(Palette("DuplicatePad", R"({"source_pad_index":0,"target_pad_index":8})").type,
            CommandResponse::SUCCESS);
  ASSERT_NE(Pad(8).GetSlice(), nullptr);
  // The copy has equal stored content but is an object of its own, so later edits to one pad's
  // slice don't reach the other.
  EXPECT_EQ(Stored(*Pad(8).GetSlice()), Stored(*Pad(0).GetSlice()));
  EXPECT_NE(Pad(8).GetSlice(), Pad(0).GetSlice());
  EXPECT_TRUE(Pad(8).favourite.Get());
  // The selection becomes the source pad alone, replacing 7 and 9; the new copy on pad 8 isn't
  // selected.
  EXPECT_EQ(Selected(), std::vector<int>{0});
  EXPECT_EQ(LastAction(), "DuplicatePad");
  ASSERT_EQ(Run("application", "Undo").type, CommandResponse::SUCCESS);
  // One undo takes back both effects of the duplication, the new slice and the favourite mark that
  // came with it.
  EXPECT_EQ(Pad(8).GetSlice(), nullptr);
  EXPECT_FALSE(Pad(8).favourite.Get());
}

TEST_F(PaletteCommands, IndicesOutsideThePadsSucceedWithoutChange) {
  WithEngine();
  LaySlices({0, 31});
  const std::string before = Tree(*palette);
  // Out-of-range indices count as a harmless no-op for these two commands, on the source as well
  // as the target side, and leave no undo step. ClearPad treats the same indices as errors.
  for (const char* name : {"DuplicatePad", "SwapPads"}) {
    for (const char* parameters : {R"({"source_pad_index":0,"target_pad_index":32})",
                                   R"({"source_pad_index":32,"target_pad_index":0})",
                                   R"({"source_pad_index":-1,"target_pad_index":0})"}) {
      SCOPED_TRACE(std::string(name) + parameters);
      EXPECT_EQ(Palette(name, parameters).type, CommandResponse::SUCCESS);
      EXPECT_EQ(Tree(*palette), before);
    }
  }
  EXPECT_EQ(Steps(), 0u);
}

TEST_F(PaletteCommands, SwapFromAnEmptySourceWithKeyboardModeOnTheTarget) {
  WithEngine();
  LaySlices({9});
  Pad(9).favourite.Set(true);
  palette->keyboardModeIndex.Set(9);
  // Setting the keyboard pad already selected it through the fake controller, so the selection of
  // pad 4 further down is a real change.
  ASSERT_EQ(Selected(), std::vector<int>{9});
  EXPECT_EQ(Palette("SwapPads", R"({"source_pad_index":4,"target_pad_index":9})").type,
            CommandResponse::SUCCESS);
  ASSERT_NE(Pad(4).GetSlice(), nullptr);
  // With an empty source the swap amounts to a move in the other direction: the slice goes from
  // pad 9 to pad 4 and keeps its start of 9.0. The favourite mark and the keyboard mode index
  // follow it.
  EXPECT_EQ(Pad(4).GetSlice()->startPosition.Get(), 9.0);
  EXPECT_EQ(Pad(9).GetSlice(), nullptr);
  EXPECT_TRUE(Pad(4).favourite.Get());
  EXPECT_FALSE(Pad(9).favourite.Get());
  EXPECT_EQ(palette->keyboardModeIndex.Get(), 4);
  EXPECT_EQ(Selected(), std::vector<int>{4});  // the controller selects the keyboard pad alone
  EXPECT_EQ(LastAction(), "SwapPads");
}

TEST_F(PaletteCommands, SwapTwoSlicesAndAPadWithItself) {
  WithEngine();
  LaySlices({1, 2});
  Pad(1).favourite.Set(true);
  EXPECT_EQ(Palette("SwapPads", R"({"source_pad_index":1,"target_pad_index":2})").type,
            CommandResponse::SUCCESS);
  EXPECT_EQ(Pad(1).GetSlice()->startPosition.Get(), 2.0);
  EXPECT_EQ(Pad(2).GetSlice()->startPosition.Get(), 1.0);
  // The favourite mark travels with its slice instead of staying on the pad, and the target pad
  // ends up selected.
  EXPECT_FALSE(Pad(1).favourite.Get());
  EXPECT_TRUE(Pad(2).favourite.Get());
  EXPECT_EQ(Selected(), std::vector<int>{2});

  const std::string pad_before = Stored(Pad(2));
  // A pad swapped with itself must come through whole: taking out its slice to make room for the
  // other one would lose it.
  EXPECT_EQ(Palette("SwapPads", R"({"source_pad_index":2,"target_pad_index":2})").type,
            CommandResponse::SUCCESS);
  EXPECT_EQ(Stored(Pad(2)), pad_before);
  EXPECT_TRUE(Pad(2).favourite.Get());
  EXPECT_EQ(Selected(), std::vector<int>{2});
}

TEST_F(PaletteCommands, UpdatePadColorsNeedsASong) {
  // This palette was never added to a song, so it can't be reached by a model path and the command
  // is handed to it directly.
  SlicePalette lone;
  const data::CallerID caller;
  const data::DataCommand command("UpdatePadColors", -1, "slicePalette");
  const CommandResponse response = lone.ProcessCommand(command, caller);
  EXPECT_EQ(response.type, CommandResponse::INVALID_COMMAND);
  EXPECT_EQ(response.error,
            "The parent group source song data must exist when performing auto set "
            "functionality!");

  LaySlices({0, 3});
  EXPECT_EQ(Palette("UpdatePadColors").type, CommandResponse::SUCCESS);
  EXPECT_NE(Pad(0).GetSlice()->color.Get(), Slice::DefaultColor());
  EXPECT_NE(Pad(3).GetSlice()->color.Get(), Slice::DefaultColor());
}

// An observer registered under the sender's identity hears only what a command reports to
// every observer.
TEST_F(PaletteCommands, NotificationIdentities) {
  std::map<std::string, int> heard;
  data::DataConnection::HandleList handles;
  std::vector<data::DataGroup::ChildHandle> child_handles;
  // Makes a callback that raises the counter of one kind. The callbacks refer to the map itself,
  // so clearing it between commands starts a new count without registering again.
  const auto count = [&heard](const char* kind) { return [&heard, kind] { ++heard[kind]; }; };
  LaySlices({0, 1, 5});
  for (SlicePad* pad : palette->GetSlicePads()) {
    child_handles.push_back(pad->AddChildAddedCallback(
        [c = count("added")](data::DataGroup&, std::uint32_t) { c(); }, &client));
    child_handles.push_back(pad->AddChildRemovedCallback(
        [c = count("removed")](data::DataGroup&, std::uint32_t) { c(); }, &client));
    pad->favourite.AddCallback(
        handles, [c = count("favourite")](const bool&) { c(); }, &client);
    // Colour observers go only on the slices present now, on pads 0, 1 and 5. A slice created
    // later by a duplication has none.
    if (Slice* slice = pad->GetSlice()) {
      slice->color.AddCallback(
          handles, [c = count("color")](const Color&) { c(); }, &client);
    }
  }
  palette->selectedSlices.AddCallback(
      handles, [c = count("selection")](const std::vector<int>&) { c(); }, &client);
  palette->keyboardModeIndex.AddCallback(
      handles, [c = count("keyboard")](const int&) { c(); }, &client);
  palette->playingSliceIndex.AddCallback(
      handles, [c = count("playing")](const int&) { c(); }, &client);
  Pad(0).favourite.Set(true);
  palette->keyboardModeIndex.Set(1);
  const auto run = [&](const char* name, const std::string& parameters) {
    // Dropping earlier counts also discards what the test's own Set calls triggered between two
    // commands.
    heard.clear();
    EXPECT_EQ(Palette(name, parameters).type, CommandResponse::SUCCESS) << name;
    return heard;
  };

  // Pad 1 already had a slice, and the favourite mark of pad 0 is carried over, yet the sender
  // hears of neither the removal nor the mark, only of the added slice and the selection.
  EXPECT_EQ(run("DuplicatePad", R"({"source_pad_index":0,"target_pad_index":1})"),
            (std::map<std::string, int>{{"added", 1}, {"selection", 1}}));
  // The slice moves to the empty pad 2, hence one removal and one addition. Both favourite marks
  // flip, and the keyboard index goes from 1 to 2.
  EXPECT_EQ(
      run("SwapPads", R"({"source_pad_index":1,"target_pad_index":2})"),
      (std::map<std::string, int>{
          {"added", 1}, {"favourite", 2}, {"keyboard", 1}, {"removed", 1}, {"selection", 1}}));
  EXPECT_TRUE(run("UpdatePadColors", "{}").empty());
  palette->selectedSlices.Set({0, 5});
  palette->playingSliceIndex.Set(5);
  EXPECT_TRUE(run("DeleteSelection", "{}").empty());
  EXPECT_TRUE(run("ClearPad", R"({"pad_index":2})").empty());
  // Confirms that the silence above came from skipped notifications and not from commands that did
  // nothing.
  EXPECT_EQ(Pad(0).GetSlice(), nullptr);
  EXPECT_EQ(Pad(2).GetSlice(), nullptr);
}

TEST_F(PaletteCommands, AutoSetRunsOnlyAnEnabledMode) {
  EXPECT_EQ(Palette("AutoSetSlices").type, CommandResponse::SUCCESS);  // nobody listens
  WithEngine();
  EXPECT_EQ(Palette("AutoSetSlices").type, CommandResponse::SUCCESS);
  EXPECT_EQ(listeners->autoSet, std::vector<AutoSetMode>{AutoSetMode::FIND_SAMPLES});

  listeners->autoSet.clear();
  // A mode that isn't enabled still answers success; an info line carrying the mode's number, 4
  // for MIXDESK, is the only trace, and no listener is called.
  palette->autoSetModeState.Set(AutoSetMode::MIXDESK);
  corvane::test::LogCapture log;
  EXPECT_EQ(Palette("AutoSetSlices").type, CommandResponse::SUCCESS);
  EXPECT_TRUE(listeners->autoSet.empty());
  EXPECT_TRUE(log.Contains(google::GLOG_INFO, "[Model] Auto set mode needs to be enabled: 4"));

  // The slicer commands don't depend on the enabled mode: MIXDESK is still set here, and their
  // actions reach the listeners in the order sent.
  EXPECT_EQ(Palette("ChangeSlicerLength", R"({"action":"increment"})").type,
            CommandResponse::SUCCESS);
  EXPECT_EQ(Palette("ChangeSlicerLength", R"({"action":"decrement"})").type,
            CommandResponse::SUCCESS);
  EXPECT_EQ(Palette("ShiftSlicerSlices", R"({"direction":"backward"})").type,
            CommandResponse::SUCCESS);
  EXPECT_EQ(Palette("ShiftSlicerSlices", R"({"direction":"forward"})").type,
            CommandResponse::SUCCESS);
  EXPECT_EQ(listeners->lengths,
            (std::vector<AutoSetSlicerLengthAction>{AutoSetSlicerLengthAction::INCREMENT,
                                                    AutoSetSlicerLengthAction::DECREMENT}));
  EXPECT_EQ(listeners->shifts,
            (std::vector<AutoSetSlicerShiftDirection>{AutoSetSlicerShiftDirection::BACKWARD,
                                                      AutoSetSlicerShiftDirection::FORWARD}));
  EXPECT_EQ(Steps(), 0u);
}

TEST_F(PaletteCommands, AnAutoSetOfThirtyTwoSlicesUndoesInOneStep) {
  WithEngine();
  LaySlices({4});
  Pad(4).favourite.Set(true);
  // Plays the engine's part while the command is still running, so its many edits are gathered
  // into the single AutoSetSlices step. Pads are cleared first and then filled; the favourite pad
  // 4 isn't among the available ones and keeps its slice.
  listeners->onAutoSet = [&](AutoSetMode) {
    palette->ClearAvailablePads(listeners->GetCallerID());
    for (SlicePad* pad : palette->GetAvailablePads()) {
      auto slice = std::make_unique<Slice>();
      slice->startPosition.Set(40.0);
      pad->AddChildGroup(std::move(slice));
    }
    palette->currentSlicerSlicePositions.Set({1.0, 2.0}, &listeners->GetCallerID());
  };
  const std::string before = Stored(*palette);
  ASSERT_EQ(Palette("AutoSetSlices").type, CommandResponse::SUCCESS);
  EXPECT_EQ(Pad(0).GetSlice()->startPosition.Get(), 40.0);
  EXPECT_EQ(Pad(4).GetSlice()->startPosition.Get(), 4.0);
  EXPECT_EQ(LastAction(), "AutoSetSlices");
  ASSERT_EQ(Run("application", "Undo").type, CommandResponse::SUCCESS);
  // The stored palette has to match in full, which covers the new slices and the slicer positions.
  // Redo must then fill the pads again up to the last one, 31.
  EXPECT_EQ(Stored(*palette), before);
  ASSERT_EQ(Run("application", "Redo").type, CommandResponse::SUCCESS);
  EXPECT_EQ(Pad(31).GetSlice()->startPosition.Get(), 40.0);
}

}  // namespace
}  // namespace corvane::quillfin::model
