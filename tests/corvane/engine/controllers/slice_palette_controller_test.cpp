/*
 * Drives the slice palette through commands, data writes and direct interface calls, and checks
 * how the pads, the selection and the keyboard mode follow one another. The palette's controller
 * is already attached when a test body starts, so it reacts to each write the test makes. Writing
 * a pad index to the keyboard mode replaces the selection, and removing a pad's slice takes the
 * pad out of both values. Tests that need both therefore write the mode first and the selection
 * after it.
 */
#include "corvane/engine/slice_palette_controller.h"

#include <vector>

#include "controller_fixture.h"
#include "support/temp_dir.h"

namespace corvane::quillfin::engine::test {
namespace {

class SlicePaletteControllerTest : public ControllerTest {
 protected:
  SlicePaletteControllerTest() {
    const std::string path = folder / "song.wav";
    // Four bytes hold no audio, so the length is written by hand below; cue positions such as 12.5
    // then lie inside the song.
    corvane::test::WriteFile(path, "RIFF");
    EXPECT_TRUE(controller->LoadSourceSong(path));
    Song()->length.Set(60.0);
  }
  std::vector<int> Selection() const { return Palette().selectedSlices.Get(); }
  void Select(std::vector<int> indices) const { Palette().selectedSlices.Set(std::move(indices)); }
  model::SlicePalette::PaletteInterface& Interface() const {
    return *Palette().GetController<model::SlicePalette::PaletteInterface>();
  }

  corvane::test::TempDir folder;
};

TEST_F(SlicePaletteControllerTest, SetSliceLaysACueOnAnyPad) {
  const Color red(255, 0, 0);
  // The old slice gets a non-default offset, so that the 0.0 expected later proves a new slice and
  // not an edited one. The favourite flag belongs to the pad and has to survive.
  LaySlice(Pad(4), 1.0, 2.0).keySemitoneOffset.Set(7.0);
  Pad(4).favourite.Set(true);
  ASSERT_EQ(Run("project.sourceSong.slicePalette", "SetSlice",
                R"({"slice_index":4,"slice_position":12.5,"slice_color":"ff0000ff"})")
                .type,
            data::CommandResponse::SUCCESS);
  model::Slice* slice = Pad(4).GetSlice();
  ASSERT_NE(slice, nullptr);
  EXPECT_EQ(Pad(4).GetChildGroupCount(), 1u);
  EXPECT_EQ(slice->startPosition.Get(), 12.5);
  EXPECT_EQ(slice->endPosition.Get(), 12.5);
  EXPECT_EQ(slice->color.Get(), red);
  EXPECT_EQ(slice->keySemitoneOffset.Get(), 0.0) << "every other value keeps its default";
  EXPECT_TRUE(Pad(4).favourite.Get());

  const std::string before = Stored(Palette());
  // Indices outside the palette are refused without a change. They must not add an undo step
  // either, since the single Undo below has to reach the old slice.
  EXPECT_FALSE(Interface().SetSlice(40, 3.0, red));
  EXPECT_FALSE(Interface().SetSlice(-1, 3.0, red));
  EXPECT_EQ(Stored(Palette()), before);
  // One undo step brings the old slice back.
  ASSERT_EQ(Run("application", "Undo").type, data::CommandResponse::SUCCESS);
  ASSERT_NE(Pad(4).GetSlice(), nullptr);
  EXPECT_EQ(Pad(4).GetSlice()->startPosition.Get(), 1.0);
}

TEST_F(SlicePaletteControllerTest, KeyboardModeSelectsItsPad) {
  ASSERT_EQ(SetData("project.sourceSong.slicePalette.KeyboardModeIndex", "5").type,
            data::CommandResponse::SUCCESS);
  EXPECT_EQ(Selection(), std::vector<int>{5});
  Select({2, 9});
  Palette().keyboardModeIndex.Set(-1);
  EXPECT_EQ(Selection(), (std::vector<int>{2, 9})) << "-1 leaves the selection";
}

TEST_F(SlicePaletteControllerTest, KeyboardModeAtConstructionSelectsToo) {
  model::SlicePalette& palette = Palette();
  palette.keyboardModeIndex.Set(11);
  // The controller already attached has just selected pad 11. Clearing that leaves the second
  // controller's constructor as the only source of the selection checked below.
  Select({});
  SlicePaletteController second(palette);
  EXPECT_EQ(Selection(), std::vector<int>{11});
}

TEST_F(SlicePaletteControllerTest, ARemovedSliceLeavesSelectionAndKeyboardMode) {
  for (unsigned i : {3u, 5u, 7u}) LaySlice(Pad(i), i, i + 1.0);
  Palette().keyboardModeIndex.Set(5);
  Select({5, 7});
  Pad(5).RemoveAllChildGroups();
  EXPECT_EQ(Palette().keyboardModeIndex.Get(), -1);
  EXPECT_EQ(Selection(), std::vector<int>{7});

  Select({3, 7, 3});
  // Both entries for pad 3 have to go, so {3, 7, 3} becomes {7}.
  Pad(3).RemoveAllChildGroups();
  EXPECT_EQ(Selection(), std::vector<int>{7}) << "every entry of the pad goes";

  // A pad neither selected nor in keyboard mode changes neither value.
  LaySlice(Pad(9), 1.0, 2.0);
  Palette().keyboardModeIndex.Set(7);
  Select({7, 12});
  Pad(9).RemoveAllChildGroups();
  EXPECT_EQ(Palette().keyboardModeIndex.Get(), 7);
  EXPECT_EQ(Selection(), (std::vector<int>{7, 12}));
}

TEST_F(SlicePaletteControllerTest, ANewCueOnASelectedPadDeselectsIt) {
  LaySlice(Pad(2), 1.0, 2.0);
  LaySlice(Pad(6), 3.0, 4.0);
  Select({2, 6});
  // Replacing a slice removes the old one first, which deselects the pad: {2, 6} becomes {6},
  // although pad 2 holds a slice again afterwards.
  ASSERT_TRUE(Interface().SetSlice(2, 8.0, Color(0, 255, 0)));
  EXPECT_EQ(Selection(), std::vector<int>{6});
  ASSERT_NE(Pad(2).GetSlice(), nullptr);
  EXPECT_EQ(Pad(2).GetSlice()->startPosition.Get(), 8.0);
}

TEST_F(SlicePaletteControllerTest, GoesWithItsPalette) {
  ASSERT_NE(controller->GetSlicePaletteController(), nullptr);
  model::SourceSong* song = Song();
  model::SlicePalette* palette = song->GetSlicePalette();
  song->RemoveChildGroup(palette);
  EXPECT_EQ(controller->GetSlicePaletteController(), nullptr);
  auto fresh = std::make_unique<model::SlicePalette>();
  model::SlicePalette* added = song->AddChildGroup(std::move(fresh));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->GetController<model::SlicePalette::PaletteInterface>(),
            controller->GetSlicePaletteController());
}

}  // namespace
}  // namespace corvane::quillfin::engine::test
