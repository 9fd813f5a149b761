/*
 * Pins down the slice palette's default values and text forms, the commands a client may send to
 * it, and direct calls on its pads. The fixture adds a song through the model and keeps plain
 * pointers to it and its palette, so changes made by command path and by direct call meet on the
 * same object. Lists and trees are compared as exact text, which fixes element order and number
 * formatting along with the values. Several tests count undo steps or change notifications, so the
 * order of calls inside a test is part of what it checks.
 */
#include "corvane/model/slice_palette.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/data/json_variant.h"
#include "model_fixture.h"

namespace corvane::quillfin::model {
namespace {

using test::ModelTest;

// Both pointers are non-owning views into the project's tree. They must not be used once a test
// removes that song from the project, as AlwaysThirtyTwoPads does before switching to its own
// palette reference.
class PaletteTest : public ModelTest {
 protected:
  void SetUp() override {
    song = &AddSong();
    palette = song->GetSlicePalette();
  }
  // Dereferences without a check, so the index must be below 32; GetSlicePad returns nullptr from
  // 32 on.
  SlicePad& Pad(unsigned index) { return *palette->GetSlicePad(index); }
  static constexpr const char* kPalette = "project.sourceSong.slicePalette";
  // Builds the command path of one value: Value("Momentary") gives
  // "project.sourceSong.slicePalette.Momentary".
  std::string Value(const char* name) { return std::string(kPalette) + "." + name; }

  SourceSong* song = nullptr;
  SlicePalette* palette = nullptr;
};

TEST(PaletteValues, NewPaletteValuesFlagsAndNamedConstants) {
  const SlicePalette palette;
  // The two flags in each row read as saved and undoable. AutoSetModeState is true, false: it goes
  // into a save but changing it leaves no undo step, which SaveHoldsTheStoredValuesOnly checks
  // through commands.
  test::ExpectValues(
      palette,
      "This data group contains the information of a palette slices, e.g. auto set mode "
      "/ slicer slice length / slicer slice positions ... etc.",
      {{"Momentary", "1", true, true,
        "Whether or not the pads within the palette should be momentary when they are triggered"},
       {"PolyphonicMode", "0", true, true,
        "If true then multiple cues can be played at once.  If false a new cue will stop the "
        "previous cue."},
       {"AutoSetModeState", "2", true, false, "The current selected auto set mode"},
       {"SlicerSliceLength", "4", true, true,
        "The length of current slicer slice (1/4/8/16 beats)"},
       {"CurrentSlicerSlicePositions", "", true, true,
        "The positions of current slicer slice in the source audio track"},
       {"PlayingSliceIndex", "-1", false, false, "The index of the current playing slice"},
       {"SelectedSlices", "", false, false, "The indices of the selected slices, if any"},
       {"KeyboardModeIndex", "-1", true, false,
        "The index of the slice for which keyboard mode is enabled"},
       {"SelectedParameterTab", "0", true, false, "The index of the selected parameter tab"},
       {"AvailableAutoSetModes", "3,0,1,2,4", false, false,
        "Available auto set modes in display order"},
       {"EnabledAutoSetModes", "0,1,2", false, false, "Enabled auto set modes"}});
  EXPECT_EQ(palette.playingSliceIndex.GetNamedValue("NOT_PLAYING"), data::Variant(-1));
  // Pad indices run from 0 to 31, so 32 can stand for the source song without colliding with a
  // pad, just as -1 does for nothing playing.
  EXPECT_EQ(palette.playingSliceIndex.GetNamedValue("SOURCE_SONG_INDEX"), data::Variant(32));
  EXPECT_EQ(palette.keyboardModeIndex.GetNamedValue("UNDEFINED_SLICE_PAD_INDEX"),
            data::Variant(-1));
  EXPECT_EQ(palette.selectedParameterTab.GetNamedValue("PARAMETERS_TAB_INDEX"), data::Variant(0u));
  EXPECT_EQ(palette.selectedParameterTab.GetNamedValue("OUTPUT_TAB_INDEX"), data::Variant(1u));
  // MAX equals the output tab's index, which is why a later SetData of 7 ends up as 1. The tab
  // constants are unsigned variants, unlike the signed -1 above.
  EXPECT_EQ(palette.selectedParameterTab.GetNamedValue("MAX"), data::Variant(1u));
}

TEST(PaletteValues, DisplayNamesOfTheModes) {
  // Code 7 lies outside the five named modes and must give an empty string.
  const std::pair<int, const char*> names[] = {{0, "Random"},          {1, "Slicer"},
                                               {2, "Find Samples"},    {3, "Key Shift Pad"},
                                               {4, "Corvane Mixdesk"}, {7, ""}};
  for (const auto& [code, name] : names) {
    EXPECT_EQ(AutoSetModeToDisplayName(static_cast<AutoSetMode>(code)), name) << code;
  }
}

// The text and JSON forms of the palette's list types, and what "SetData" takes.
TEST_F(PaletteTest, ListFormsFromTextAndJson) {
  // Modes appear in JSON as quoted codes inside an array, while their text form is the bare list
  // "3,0,1,2,4".
  EXPECT_EQ(Tree(*palette).find("\"AvailableAutoSetModes\":[\"3\",\"0\",\"1\",\"2\",\"4\"]") !=
                std::string::npos,
            true);
  struct Case {
    const char* value;
    const char* data;
    bool accepted;
    const char* text;  // the value's text form afterwards
  };
  // Rows run in order against one palette, and a refused row expects the text left by the last
  // accepted one: ["4","x"] leaves "4,0" and [4] leaves "1,2". Moving a row changes what its
  // neighbours must expect. Fractions given as slice indices are cut, not rounded, so 2.9 becomes
  // 2. A plain string is split at commas and unreadable parts are dropped, so "5,x,7" becomes 5,7,
  // whereas one bad element in a JSON array of modes refuses the whole array.
  const Case cases[] = {
      {"EnabledAutoSetModes", R"(["4","0"])", true, "4,0"},
      {"EnabledAutoSetModes", R"(["4","x"])", false, "4,0"},
      {"EnabledAutoSetModes", R"([])", true, ""},
      {"EnabledAutoSetModes", R"("1,2")", true, "1,2"},
      {"EnabledAutoSetModes", R"([4])", false, "1,2"},
      {"SelectedSlices", R"([3,1])", true, "3,1"},
      {"SelectedSlices", R"([1.7,2.2])", true, "1,2"},
      {"SelectedSlices", R"([1,2.9])", true, "1,2"},
      {"SelectedSlices", R"([])", true, ""},
      {"SelectedSlices", R"("5,x,7")", true, "5,7"},
      {"CurrentSlicerSlicePositions", R"([1,2.5])", true, "1.0000000000,2.5000000000"},
      {"CurrentSlicerSlicePositions", R"([0.5,1.0])", true, "0.5000000000,1.0000000000"},
      {"CurrentSlicerSlicePositions", R"([3])", true, "3.0000000000"},
      {"CurrentSlicerSlicePositions", R"([])", true, ""},
      {"CurrentSlicerSlicePositions", R"("0.25,x,2")", true, "0.2500000000,2.0000000000"},
      {"AutoSetModeState", R"("4")", true, "4"},
      {"AutoSetModeState", R"(1)", false, "4"},
      {"SlicerSliceLength", R"("8")", true, "8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " " + c.data);
    const data::CommandResponse response = SetData(Value(c.value), c.data);
    EXPECT_EQ(response.type == data::CommandResponse::SUCCESS, c.accepted) << response.error;
    EXPECT_EQ(palette->FindDataValue(c.value)->ToString(), c.text);
  }
  // The tree shows what the last accepted rows left behind. JSON writes 0.25 and 2.0 where the
  // text form pads to ten decimals, and SelectedSlices appears here although it is never saved.
  EXPECT_NE(Tree(*palette).find("\"CurrentSlicerSlicePositions\":[0.25,2.0]"), std::string::npos);
  EXPECT_NE(Tree(*palette).find("\"SelectedSlices\":[5,7]"), std::string::npos);
}

TEST_F(PaletteTest, SaveHoldsTheStoredValuesOnly) {
  const std::string stored = Stored(*palette);
  for (const char* name :
       {"Momentary", "PolyphonicMode", "AutoSetModeState", "SlicerSliceLength",
        "CurrentSlicerSlicePositions", "KeyboardModeIndex", "SelectedParameterTab"}) {
    // The name is searched with its quotes, so it has to appear as a complete JSON string and not
    // as part of a longer one.
    EXPECT_NE(stored.find(std::string("\"") + name + "\""), std::string::npos) << name;
  }
  for (const char* name :
       {"PlayingSliceIndex", "SelectedSlices", "AvailableAutoSetModes", "EnabledAutoSetModes"}) {
    EXPECT_EQ(stored.find(name), std::string::npos) << name;
  }
  for (const char* name : {"AutoSetModeState", "KeyboardModeIndex", "SelectedParameterTab"}) {
    // The mode is an enumeration and takes its code as a quoted string; the two indices take plain
    // numbers.
    SetData(Value(name), std::string(name) == "AutoSetModeState" ? "\"1\"" : "1");
  }
  EXPECT_EQ(Steps(), 0u);
  // Momentary starts as true and the slice length as 4, so both commands are real changes and add
  // one undo step apiece.
  SetData(Value("Momentary"), "false");
  SetData(Value("SlicerSliceLength"), "\"5\"");
  EXPECT_EQ(Steps(), 2u);
  SetData(Value("SelectedParameterTab"), "7");
  EXPECT_EQ(palette->selectedParameterTab.Get(), 1u);
}

TEST_F(PaletteTest, PadsByIndex) {
  EXPECT_EQ(palette->GetSlicePads().size(), 32u);
  EXPECT_EQ(palette->GetSlicePad(31), palette->GetSlicePads()[31]);
  EXPECT_EQ(palette->GetSlicePad(32), nullptr);
  // A palette built on its own starts without pads, so even index 0 gives nullptr; the 32 pads
  // come from adding the song through the fixture.
  EXPECT_EQ(SlicePalette().GetSlicePad(0), nullptr);
  Pad(1).favourite.Set(true);
  Pad(30).favourite.Set(true);
  // Two favourites leave 32 - 2 = 30 available pads. Pad 2 in second place shows that favourite
  // pad 1 is skipped and the pad order kept.
  const std::vector<SlicePad*> available = palette->GetAvailablePads();
  ASSERT_EQ(available.size(), 30u);
  EXPECT_EQ(available[0], &Pad(0));
  EXPECT_EQ(available[1], &Pad(2));

  // Laid as 7, 2, 20 but visited as 2, 7, 20: the walk follows pad order, not the order of laying,
  // and passes over pads without a slice.
  LaySlice(Pad(7), 7.0, 8.0);
  LaySlice(Pad(2), 2.0, 3.0);
  LaySlice(Pad(20), 20.0, 21.0);
  std::vector<double> starts;
  palette->ForEachSlice([&](Slice& slice) { starts.push_back(slice.startPosition.Get()); });
  EXPECT_EQ(starts, (std::vector<double>{2.0, 7.0, 20.0}));
}

TEST_F(PaletteTest, ClearAvailablePadsKeepsFavourites) {
  LaySlice(Pad(0), 0.0, 1.0);
  LaySlice(Pad(1), 1.0, 2.0);
  Pad(1).favourite.Set(true);
  const data::CallerID requester;

  // Pad 1 is a favourite and keeps its slice, so the playing index pointing at it has to survive
  // the clearing.
  palette->playingSliceIndex.Set(1);
  palette->ClearAvailablePads(requester);
  EXPECT_EQ(Pad(0).GetSlice(), nullptr);
  ASSERT_NE(Pad(1).GetSlice(), nullptr);
  EXPECT_EQ(palette->playingSliceIndex.Get(), 1);

  // The first clearing emptied pad 0, so it needs a new slice before it can be the playing one.
  // Clearing the pad that plays must also reset the index, or it would point at an empty pad.
  LaySlice(Pad(0), 0.0, 1.0);
  palette->playingSliceIndex.Set(0);
  palette->ClearAvailablePads(requester);
  EXPECT_EQ(Pad(0).GetSlice(), nullptr);
  EXPECT_EQ(palette->playingSliceIndex.Get(), SlicePalette::NOT_PLAYING);
}

TEST_F(PaletteTest, RemoveSlicesBeyondTheLength) {
  // A slice goes when either of its positions exceeds the limit, and a position equal to the limit
  // stays. With 10.0, pad 0 (2 to 10) stays, pad 1 goes for its end at 10.5, pad 2 for its start
  // at 10.5, and pad 3 (10 back to 4) stays.
  LaySlice(Pad(0), 2.0, 10.0);
  LaySlice(Pad(1), 9.0, 10.5);
  LaySlice(Pad(2), 10.5, 10.0);  // reversed, starts beyond
  LaySlice(Pad(3), 10.0, 4.0);
  int removals = 0;
  const data::CallerID observer;
  std::vector<data::DataGroup::ChildHandle> handles;
  for (SlicePad* pad : palette->GetSlicePads()) {
    // The handles are held until the test ends, so the registrations are still in place when the
    // slices are removed.
    handles.push_back(pad->AddChildRemovedCallback(
        [&](data::DataGroup&, std::uint32_t) { ++removals; }, &observer));
  }
  palette->RemoveSlicesBeyond(10.0);
  EXPECT_NE(Pad(0).GetSlice(), nullptr);
  EXPECT_EQ(Pad(1).GetSlice(), nullptr);
  EXPECT_EQ(Pad(2).GetSlice(), nullptr);
  EXPECT_NE(Pad(3).GetSlice(), nullptr);
  // One notification for each of the two removed slices; pads that keep theirs must stay silent.
  EXPECT_EQ(removals, 2);
}

TEST_F(PaletteTest, EnablingAModeTwiceLeavesOneEntryAndOneChange) {
  int changes = 0;
  data::DataConnection::HandleList handles;
  const data::CallerID observer;
  palette->enabledAutoSetModes.AddCallback(
      handles, [&](const std::vector<AutoSetMode>&) { ++changes; }, &observer);
  // Zeroed after registering, so a call made during registration is not counted.
  changes = 0;
  const data::CallerID requester;
  palette->SetAutoSetModeEnabled(AutoSetMode::MIXDESK, true, requester);
  // Enabling a mode that is already in the list must neither add a second entry nor notify.
  palette->SetAutoSetModeEnabled(AutoSetMode::MIXDESK, true, requester);
  EXPECT_EQ(palette->enabledAutoSetModes.ToString(), "0,1,2,4");
  EXPECT_EQ(changes, 1);
  // Mode 3 is not in "0,1,2,4", so disabling it changes nothing and the count stays at 1.
  palette->SetAutoSetModeEnabled(AutoSetMode::KEY_SHIFT_PAD, false, requester);
  EXPECT_EQ(changes, 1);
  palette->SetAutoSetModeEnabled(AutoSetMode::SLICER, false, requester);
  EXPECT_EQ(palette->enabledAutoSetModes.ToString(), "0,2,4");
  EXPECT_EQ(changes, 2);
}

// A client cannot add a 33rd pad nor take one away; undo still puts back what the project
// controller laid out.
TEST_F(PaletteTest, AlwaysThirtyTwoPads) {
  // The pad travels as JSON text inside the command's own JSON, hence the extra quoting below.
  // Index 32 is the position just after the last pad.
  const std::string pad_text = R"({"slicePad":{"Favourite":false}})";
  for (const char* name : {"InsertChildGroup", "DidInsertChildGroup"}) {
    const data::CommandResponse response =
        Run(kPalette, name, R"({"index":32,"data":)" + test::Quoted(pad_text) + "}");
    EXPECT_EQ(response.error, "The slice palette always has 32 pads") << name;
  }
  for (const char* name : {"RemoveChildGroup", "DidRemoveChildGroup"}) {
    EXPECT_EQ(Run(kPalette, name, R"({"index":0})").error, "The slice palette always has 32 pads")
        << name;
  }
  EXPECT_EQ(palette->GetSlicePads().size(), 32u);

  // Pads that the project controller lays into a palette inside an action come and go with
  // undo and redo.
  project.RemoveAllChildGroups();
  {
    // Recording is paused while the empty palette is put in place, and the scope ends before the
    // action begins. The undo further down therefore meets the 32 added pads as the latest
    // recorded action.
    const data::ScopedRecordingPause pause(&model.GetHistory());
    auto fresh = std::make_unique<SourceSong>();
    fresh->AddChildGroup(std::make_unique<SlicePalette>());
    project.AddChildGroup(std::move(fresh));
  }
  SlicePalette& laid = *project.GetChildGroup<SourceSong>()->GetSlicePalette();
  const std::int32_t action = model.GetHistory().BeginAction("LoadSourceSong");
  for (unsigned i = 0; i < SlicePalette::kPadCount; ++i) {
    // Direct calls may add pads where client commands are refused. The surrounding action joins
    // the 32 additions, so one Undo takes the palette to 0 pads and one Redo brings it back to 32.
    laid.AddChildGroup(std::make_unique<SlicePad>());
  }
  model.GetHistory().EndAction(action);
  ASSERT_EQ(Run("application", "Undo").type, data::CommandResponse::SUCCESS);
  EXPECT_EQ(laid.GetSlicePads().size(), 0u);
  ASSERT_EQ(Run("application", "Redo").type, data::CommandResponse::SUCCESS);
  EXPECT_EQ(laid.GetSlicePads().size(), 32u);
}

}  // namespace
}  // namespace corvane::quillfin::model
