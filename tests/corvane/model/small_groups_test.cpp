// The host, settings, metronome and slice-pad groups.
#include <gtest/gtest.h>

#include <string>

#include "corvane/model/host.h"
#include "corvane/model/metronome.h"
#include "corvane/model/settings.h"
#include "corvane/model/slice.h"
#include "corvane/model/slice_pad.h"
#include "model_fixture.h"

namespace corvane::quillfin::model {
namespace {

using test::ModelTest;

using test::ExpectValues;

// The groups are built without a model around them. The two flags read as saved and undoable: host
// values are neither, settings are saved without undo, and a pad's favourite flag is both.
TEST(SmallGroups, DefaultsAndFlags) {
  ExpectValues(Host(),
               "This data group contains the information of the host that quillfin needs, i.e. "
               "host BPM / host play state / host playhead postion",
               {{"HostBPM", "120.0000000000", false, false, "The BPM of the host"},
                {"HostPlayState", "0", false, false, "Whether or not the host is playing"},
                {"HostPlayheadPosition", "0.0000000000", false, false,
                 "The playhead position (in seconds) of the host"}});
  ExpectValues(
      Settings(), "This data group contains the information of the settings view",
      {{"KeyDisplayMode", "0", true, false,
        "Source song key notation (Camelot / Open key / Classical Key)"},
       {"UploadCrashes", "1", true, false,
        "Whether or not crash reports are collected and uploaded"},
       {"UploadAnalytics", "1", true, false, "Whether or not we should upload analytics data"}});
  ExpectValues(Metronome(), "Model representation of metronome.",
               {{"Enabled", "0", true, false, "Metronome enabled state."},
                {"Beat", "0", false, false, "Metronome beat number."}});
  ExpectValues(SlicePad(),
               "This data group contains the information of a slice pad, i.e. whether or not the "
               "pad is favourited / momentary / playing",
               {{"Favourite", "0", true, true, "Whether or not the pad is a favourited pad"}});
}

using SmallGroupsInTree = ModelTest;

TEST_F(SmallGroupsInTree, SavesAndUndoSteps) {
  SourceSong& song = AddSong();
  Metronome& metronome = *song.GetMetronome();
  SlicePad& pad = *song.GetSlicePalette()->GetSlicePad(0);
  // Steps are compared with this count, so anything recorded while adding the song does not
  // matter.
  const std::size_t before = Steps();

  EXPECT_EQ(SetData("project.sourceSong.metronome.Enabled", "true").type,
            data::CommandResponse::SUCCESS);
  EXPECT_EQ(SetData("settings.KeyDisplayMode", "\"2\"").type, data::CommandResponse::SUCCESS);
  EXPECT_EQ(SetData("settings.UploadAnalytics", "false").type, data::CommandResponse::SUCCESS);
  EXPECT_EQ(SetData("host.HostBPM", "98.5").type, data::CommandResponse::SUCCESS);
  // None of the four commands above may leave a step, although each was accepted and three of them
  // change saved values.
  EXPECT_EQ(Steps(), before);
  // The notation is sent as a quoted code: "2" is Camelot, while the default is "0".
  EXPECT_EQ(model.GetSettings().keyDisplayMode.Get(), musical_theory::KeyNotation::CAMELOT);

  EXPECT_EQ(SetData("project.sourceSong.slicePalette.slicePad[0].Favourite", "true").type,
            data::CommandResponse::SUCCESS);
  EXPECT_EQ(Steps(), before + 1);
  EXPECT_TRUE(pad.favourite.Get());
  // Undo takes back the favourite flag. The metronome stays on because its earlier change was
  // never recorded.
  ASSERT_EQ(Run("application", "Undo").type, data::CommandResponse::SUCCESS);
  EXPECT_FALSE(pad.favourite.Get());
  EXPECT_TRUE(metronome.enabled.Get());

  // Beat gets a value other than its default, so its absence from the saved text below comes from
  // its flag and not from being unset.
  metronome.beat.Set(3);
  // The Undo above cleared the flag, so it is set again to make the first pad differ from the
  // second in the save.
  pad.favourite.Set(true);
  const std::string stored = Stored(song);
  // The brace right after Enabled shows that the metronome saves nothing else.
  EXPECT_NE(stored.find("\"metronome\":{\"Enabled\":true}"), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"slicePad\":[{\"Favourite\":true},{\"Favourite\":false}"),
            std::string::npos)
      << stored;
  EXPECT_EQ(stored.find("Beat"), std::string::npos);
  // The host was set to 98.5 by command, yet its tempo must not reach the project's save.
  EXPECT_EQ(Stored(project).find("HostBPM"), std::string::npos);
}

}  // namespace
}  // namespace corvane::quillfin::model
