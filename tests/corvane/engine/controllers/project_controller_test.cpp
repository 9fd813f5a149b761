/*
 * Checks how ProjectController loads, replaces and ejects a project's song and when it lets
 * quantize be switched on. The tests call the controller directly or send the same actions as
 * commands, then look at the model and at the recorded usage events. An event is sent even when
 * the action is refused, so many checks pair one event with an unchanged model. The order of steps
 * in a song change matters as well, because listeners read the song while it is removed or added.
 */
#include "corvane/engine/project_controller.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "controller_fixture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace corvane::quillfin::engine::test {
namespace {

using Event = std::tuple<std::string, std::string, std::string>;

class ProjectControllerTest : public ControllerTest {
 protected:
  // Four bytes are enough: the controller accepts a readable file without decoding it, so the
  // extension can be anything.
  std::string MakeFile(const std::string& name) {
    const std::string path = folder / name;
    corvane::test::WriteFile(path, "RIFF");
    return path;
  }
  corvane::test::TempDir folder;
};

TEST_F(ProjectControllerTest, LabelsTheLoadedFileByItsExtension) {
  // The label is the lower-cased text after the last dot of the name. A name without a dot, or
  // with nothing behind it, gives n/a, and the dot in the folder name dir.d does not disturb the
  // label.
  const struct {
    const char* name;
    const char* label;
  } cases[] = {{"song.WAV", "wav"},
               {"Track.Mp3", "mp3"},
               {"noextension", "n/a"},
               {"trailing.", "n/a"},
               {"dir.d/take.FlaC", "flac"}};
  for (const auto& c : cases) {
    recorded.events.clear();
    EXPECT_TRUE(controller->LoadSourceSong(MakeFile(c.name))) << c.name;
    ASSERT_EQ(recorded.events.size(), 1u) << c.name;
    EXPECT_EQ(recorded.events[0], Event("Project", "Load audio file", c.label)) << c.name;
  }
  // The label comes from the path alone, so it works for a file that does not exist. That is
  // needed because the event is sent before the file is checked.
  EXPECT_EQ(LoadedFileLabel(folder / "missing.OGG"), "ogg");
}

TEST_F(ProjectControllerTest, RefusesWhatIsNoReadableFileAndKeepsTheSong) {
  const std::string first = MakeFile("first.wav");
  ASSERT_TRUE(controller->LoadSourceSong(first));
  model::SourceSong* song = Song();
  const std::string fifo = folder / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A missing path, a folder and a FIFO stand for what is no regular file. The same song pointer
  // and file afterwards show that the old song was not removed before the new path had been
  // checked.
  for (const std::string& path : {folder / "missing.wav", folder.str(), fifo}) {
    recorded.events.clear();
    // A FIFO would block an open for reading: the answer comes without opening it.
    EXPECT_FALSE(controller->LoadSourceSong(path)) << path;
    EXPECT_EQ(recorded.events.size(), 1u) << "the event goes before the checks";
    EXPECT_EQ(Song(), song);
    EXPECT_EQ(Song()->file.Get(), first);
  }
  const std::string closed = MakeFile("closed.wav");
  // Root can read a file whatever its mode, so the check has to run as another user. Mode 0755
  // lets that user enter the folder, which leaves the file's own 0600 as the reason for the
  // refusal.
  ASSERT_EQ(::chmod(closed.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(folder.str().c_str(), 0755), 0);
  const int status = corvane::test::RunUnprivileged([&] {
    // The check builds a model of its own without a song, so a refused load must leave it with
    // none.
    model::InstanceModel own;
    ProjectController other(own.GetProject(), own.GetApplication());
    if (!other.LoadSourceSong(closed) &&
        own.GetProject().GetChildGroup<model::SourceSong>() == nullptr) {
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(status, 0) << "a file the user cannot read is refused";
}

TEST_F(ProjectControllerTest, ANewSongReplacesTheOldOneWithAFreshLayout) {
  ASSERT_TRUE(controller->LoadSourceSong(MakeFile("old.wav")));
  model::SourceSong* old_song = Song();
  // A progress of 0.4 stands for an analysis under way. The removing callback must already see
  // 0.0, so the progress is reset before the old song leaves the project.
  old_song->analysisProgress.Set(0.4);
  std::vector<std::string> order;
  std::vector<double> analysis_at_removal;
  data::CallerID observer;
  auto removing = project.AddChildRemovingCallback(
      [&](data::DataGroup& child, std::uint32_t) {
        order.push_back("removing");
        analysis_at_removal.push_back(
            static_cast<model::SourceSong&>(child).analysisProgress.Get());
      },
      &observer);
  bool heard_loading = false;
  std::string heard_file;
  auto added = project.AddChildAddedCallback(
      [&](data::DataGroup& child, std::uint32_t) {
        auto& song = static_cast<model::SourceSong&>(child);
        order.push_back("added");
        heard_loading = song.isLoadingNewFile.Get();
        heard_file = song.file.Get();
      },
      &observer);
  order.clear();  // the added callback replays the present song

  const std::string path = MakeFile("new.flac");
  ASSERT_TRUE(
      Run("project", "LoadSourceSong", "{\"file\":" + model::test::Quoted(path) + "}").type ==
      data::CommandResponse::SUCCESS);
  // The old song goes before the new one comes, so there are never two. The new song already has
  // its file and its loading flag when it is added, and a listener can rely on both inside the
  // callback.
  EXPECT_EQ(order, (std::vector<std::string>{"removing", "added"}));
  EXPECT_EQ(analysis_at_removal, std::vector<double>{0.0});
  EXPECT_TRUE(heard_loading);
  EXPECT_EQ(heard_file, path);

  ASSERT_EQ(project.GetChildGroupsNamed("sourceSong").size(), 1u);
  model::SourceSong& song = *Song();
  EXPECT_EQ(song.GetChildGroupsNamed("slicePalette").size(), 1u);
  EXPECT_EQ(song.GetChildGroupsNamed("metronome").size(), 1u);
  ASSERT_EQ(Palette().GetSlicePads().size(), 32u);
  for (model::SlicePad* pad : Palette().GetSlicePads()) EXPECT_EQ(pad->GetSlice(), nullptr);
  EXPECT_TRUE(song.isLoadingNewFile.Get());
  EXPECT_EQ(Palette().GetController<model::SlicePalette::PaletteInterface>(),
            controller->GetSlicePaletteController());

  // Ejecting takes the palette controller away together with the song, so the getter returns null
  // until another song is loaded.
  ASSERT_TRUE(Run("project", "EjectSourceSong").type == data::CommandResponse::SUCCESS);
  EXPECT_EQ(Song(), nullptr);
  EXPECT_EQ(controller->GetSlicePaletteController(), nullptr);
}

TEST_F(ProjectControllerTest, AnalysisNotRunningIsLeftAsItIs) {
  ASSERT_TRUE(controller->LoadSourceSong(MakeFile("a.wav")));
  std::vector<double> written;
  data::DataConnection observer;
  observer.KeepHandle(Song(), Song()->analysisProgress.GetTypedCallbacks().Add(
                                  observer, [&](const double& v) { written.push_back(v); },
                                  &observer.GetCallerID()));
  // Progress 1.0 means the analysis is finished. Setting it reaches the observer too, so the list
  // is cleared before the eject; any later entry would be a write by the controller, which resets
  // only a running analysis.
  Song()->analysisProgress.Set(1.0);
  written.clear();
  controller->EjectSourceSong();
  EXPECT_TRUE(written.empty());
}

TEST_F(ProjectControllerTest, QuantizeNeedsABeatgrid) {
  controller->SetQuantize(true);
  EXPECT_EQ(recorded.events, std::vector<Event>{Event("Project", "Toggle Quantize", "On")});
  EXPECT_FALSE(project.quantize.Get()) << "no song: only the event";

  ASSERT_TRUE(controller->LoadSourceSong(MakeFile("song.wav")));
  recorded.events.clear();
  ASSERT_TRUE(Run("project", "SetQuantize", "{\"quantize\":true}").type ==
              data::CommandResponse::SUCCESS);
  // The song has no beatgrid, so the request is refused with a warning, yet the command itself
  // reports success and the event is still sent.
  EXPECT_FALSE(project.quantize.Get());
  EXPECT_EQ(application.statusMessage.Get().text,
            "Quantize can not be used when there is no Beatgrid.");
  EXPECT_EQ(application.statusMessage.Get().type, "Warning");
  EXPECT_EQ(recorded.events, std::vector<Event>{Event("Project", "Toggle Quantize", "On")});

  // Only the edit-mode map, while editing: accepted.
  Song()->editModeTempoMap.Set(ConstantTempoText(120.0));
  Song()->beatgridEditModeOn.Set(true);
  controller->SetQuantize(true);
  EXPECT_TRUE(project.quantize.Get());
  // Leaving edit mode on an empty map switches it off again.
  Song()->beatgridEditModeOn.Set(false);
  EXPECT_FALSE(project.quantize.Get());

  Song()->tempoMap.Set(ConstantTempoText(98.0));
  controller->SetQuantize(true);
  EXPECT_TRUE(project.quantize.Get());
  Song()->beatgridEditModeOn.Set(true);
  Song()->beatgridEditModeOn.Set(false);
  EXPECT_TRUE(project.quantize.Get()) << "a song with a map keeps it";
  // The map is emptied to show that a beatgrid is needed only for switching on.
  Song()->tempoMap.Set("");
  recorded.events.clear();
  controller->SetQuantize(false);
  EXPECT_FALSE(project.quantize.Get()) << "off is always taken";
  EXPECT_EQ(recorded.events, std::vector<Event>{Event("Project", "Toggle Quantize", "Off")});
}

TEST_F(ProjectControllerTest, CheckQuantizeLooksAtTheSavedMapOnly) {
  ASSERT_TRUE(controller->LoadSourceSong(MakeFile("song.wav")));
  Song()->editModeTempoMap.Set(ConstantTempoText(120.0));
  // Writing the property directly goes around the check in SetQuantize and gives CheckQuantize
  // something to correct. The edit-mode map does not save the setting here; the saved map set
  // below does.
  project.quantize.Set(true);
  controller->CheckQuantize();
  EXPECT_FALSE(project.quantize.Get());
  Song()->tempoMap.Set(ConstantTempoText(120.0));
  project.quantize.Set(true);
  controller->CheckQuantize();
  EXPECT_TRUE(project.quantize.Get());
}

}  // namespace
}  // namespace corvane::quillfin::engine::test
