// The edited beatgrid written back into the song's file: a writable FLAC gets it (read back from
// the file), a read-only one (as an unprivileged user) warns at the edit's start and at its save
// and keeps its bytes, and a write that fails later warns through the store's report.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "corvane/metadata/blobs/beatgrid_tempo_map.h"
#include "corvane/metadata/tags/flac_file.h"
#include "song_loading_fixture.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace corvane::quillfin {
namespace {

const musical_theory::TempoMap kEdited(124.0, 0.25, musical_theory::DefaultTimeSignature, 0.2);
constexpr const char* kSong = "application.project.sourceSong";

// Loads the file and gives the song a grid to edit.
void LoadWithGrid(SongLoading& shell, const std::string& path) {
  shell.Load(path);
  ASSERT_TRUE(shell.PumpUntilAnalysed());
  shell.Song()->tempoMap.Set(model::SourceSong::SerializeTempoMap(&kEdited), nullptr);
}

std::string Sha256(const std::string& path) {
  const std::string out = path + ".sha256";
  MustRun("sha256sum " + Quoted(path) + " > " + Quoted(out));
  return corvane::test::ReadFile(out).substr(0, 64);
}

metadata::MetadataValues ReadTags(const std::string& path) {
  metadata::MetadataValues values;
  EXPECT_TRUE(metadata::FlacFile(path).Read(values));
  return values;
}

TEST(BeatgridWriteBack, AWritableFlacGetsTheSavedGridAndNoWarning) {
  TempDir dir;
  const std::string path =
      MakeSoxFile(dir, "song.flac", "-r 44100 -b 16 -c 2", "synth 6 pinknoise");
  SongLoading shell(dir);
  LoadWithGrid(shell, path);
  EXPECT_TRUE(shell.loader->GetCurrentFileMetadata().CanTakeBeatgridEdits());
  shell.Command(kSong, "StartBeatgridEdit");
  EXPECT_EQ(shell.StatusText(), "");
  shell.Command(kSong, "SaveBeatgridEdit");
  ASSERT_TRUE(shell.PumpUntil([&] { return ReadTags(path).beatgrid.IsSet(); }));
  EXPECT_EQ(ReadTags(path).beatgrid.Value(), metadata::TempoMapToBeatgrid(kEdited));
  shell.PumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(shell.StatusText(), "");

  // Saved without a grid, the file's grid is emptied.
  shell.Command(kSong, "StartBeatgridEdit");
  shell.Song()->editModeTempoMap.Set("", nullptr);
  shell.Command(kSong, "SaveBeatgridEdit");
  ASSERT_TRUE(shell.PumpUntil([&] {
    const auto values = ReadTags(path);
    return !values.beatgrid.IsSet() || values.beatgrid.Value().markers.empty();
  }));
  EXPECT_EQ(shell.StatusText(), "");
}

TEST(BeatgridWriteBack, AReadOnlyFileWarnsAtTheStartAndAtTheSaveAndKeepsItsBytes) {
  TempDir dir;
  const std::string path =
      MakeSoxFile(dir, "song.flac", "-r 44100 -b 16 -c 2", "synth 4 pinknoise");
  corvane::test::GiveToNobody(dir.str());
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const std::string before = Sha256(path);
  const int status = corvane::test::RunUnprivileged([&] {
    int failures = 0;
    SongLoading shell(dir);
    shell.Load(path);
    if (!shell.PumpUntilAnalysed()) return 1;
    shell.Song()->tempoMap.Set(model::SourceSong::SerializeTempoMap(&kEdited), nullptr);
    const auto& message = shell.model.GetApplication().statusMessage;
    shell.Command(kSong, "StartBeatgridEdit");
    if (message.Get().text != BeatgridWriteBack::kNotSavableText) failures |= 2;
    if (message.Get().url_text != "Learn more" || message.Get().type != "Warning") failures |= 4;
    shell.Command(kSong, "SaveBeatgridEdit");  // at once, not through a write
    if (message.Get().text != BeatgridWriteBack::kSaveFailedText) failures |= 8;
    if (message.Get().url_text != "Learn more") failures |= 16;
    shell.PumpFor(std::chrono::milliseconds(200));
    // The edit stays in the project.
    if (shell.Song()->tempoMap.Get() != model::SourceSong::SerializeTempoMap(&kEdited))
      failures |= 32;
    return failures;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Sha256(path), before);
}

TEST(BeatgridWriteBack, AWriteThatFailsLaterWarnsThroughTheStoresReport) {
  TempDir dir;
  const std::string path =
      MakeSoxFile(dir, "song.flac", "-r 44100 -b 16 -c 2", "synth 4 pinknoise");
  SongLoading shell(dir);
  LoadWithGrid(shell, path);
  shell.Command(kSong, "StartBeatgridEdit");
  EXPECT_EQ(shell.StatusText(), "");
  // The file goes and a folder takes its name: the write cannot save it.
  MustRun("rm " + Quoted(path) + " && mkdir " + Quoted(path));
  shell.Command(kSong, "SaveBeatgridEdit");
  EXPECT_EQ(shell.StatusText(), "");  // nothing is known yet
  ASSERT_TRUE(
      shell.PumpUntil([&] { return shell.StatusText() == BeatgridWriteBack::kSaveFailedText; }));
  EXPECT_EQ(shell.model.GetApplication().statusMessage.Get().url_text, "Learn more");
}

}  // namespace
}  // namespace corvane::quillfin
