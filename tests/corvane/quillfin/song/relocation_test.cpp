// A source song whose file has gone: the prompt of the first song an instance sees, shown after
// the restore has returned; the moved file chosen there or given as a new "File"; a stopped
// relocation; and the prompts the scripted answers log.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <string>

#include "corvane/platform/known_folders.h"
#include "song_loading_fixture.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"

namespace corvane::quillfin {
namespace {

// The relocation tests start from a MovedSong, which loads, analyses and saves a project in a
// shell of its own and then renames the file, so the saved state names a path that no longer
// exists. A new SongLoading over the same folder restores that state, and its Tick runs the posted
// calls, among them the one that asks the user. The scripted prompt answers and logs each
// question, so a script has to be in place before that tick. What happened is then read from the
// prompt's log, the song's contentStatus and file, and the engine installs the fixture recorded.
constexpr const char* kPatterns = "*.aif;*.aiff;*.bwf;*.flac;*.mp3;*.ogg;*.wav;";

// A project saved with a loaded song, BPM set by hand to 97, whose file then moved away.
struct MovedSong {
  // The dir must outlive this object, as the strings are paths inside it. The shell lives only
  // until the constructor ends; what the tests restore is the saved text alone.
  explicit MovedSong(const TempDir& dir, double seconds = 4.0) {
    original = MakeSoxFile(dir, "song.wav", "-r 44100 -b 16 -c 2",
                           "synth " + std::to_string(seconds) + " sine 440");
    SongLoading shell(dir);
    shell.Load(original);
    // EXPECT rather than ASSERT: gtest's fatal checks return from the enclosing function and do
    // not compile in a constructor.
    EXPECT_TRUE(shell.PumpUntilAnalysed());
    // Written after the analysis has finished, so its results cannot replace the value. A later 97
    // therefore shows that the restored tempo was kept.
    shell.Song()->bpm.Set(97.0, nullptr);
    // Saved while the file is still in place, so the state holds the original path together with
    // finished results.
    state = shell.model.SaveState();
    moved = dir / "moved.wav";
    MustRun("mv " + Quoted(original) + " " + Quoted(moved));
  }
  std::string original, moved, state;
};

// The chooser's patterns follow this list: each entry becomes "*." + entry + ";", so "aif" gives
// "*.aif;" and the seven together give kPatterns, the last semicolon included.
void SetSupportedExtensions(SongLoading& shell) {
  shell.model.GetApplication().supportedAudioFileExtensions.Set(
      {"aif", "aiff", "bwf", "flac", "mp3", "ogg", "wav"}, nullptr);
}

TEST(Relocation, TheFirstRestoreOfAMissingFilePromptsOnceAfterItReturnsAndOkLoadsTheChosenFile) {
  TempDir dir;
  const MovedSong song(dir);
  SongLoading shell(dir);
  SetSupportedExtensions(shell);
  // The path is pasted into the JSON unescaped, which works as long as the folder's name has no
  // quote or backslash.
  ASSERT_TRUE(shell.prompt.SetScript(R"({"box": "ok", "file": ")" + song.moved + R"("})"));
  ASSERT_TRUE(shell.model.RestoreState(song.state).replaced);
  // Marked missing at once, asked only once the restore has returned.
  EXPECT_EQ(shell.Song()->contentStatus.Get(), ContentStatus::MISSING);
  EXPECT_EQ(shell.prompt.LogJson(), "[]");
  // The tick runs the posted prompt. Box, chooser and the load of the chosen file all happen
  // inside this one call, as the checks below need no further tick.
  shell.Tick();

  rapidjson::Document log;
  log.Parse(shell.prompt.LogJson().c_str());
  ASSERT_TRUE(log.IsArray());
  // Fatal, because the entries are indexed below and rapidjson does not allow an index past the
  // end.
  ASSERT_EQ(log.Size(), 2u);
  EXPECT_STREQ(log[0]["kind"].GetString(), "box");
  EXPECT_STREQ(log[0]["title"].GetString(), "Corvane Trove");
  EXPECT_EQ(std::string(log[0]["text"].GetString()),
            "Your project is saved but the file could not be found here:\n\n" + song.original +
                "\n\nWould you like to locate the file now?");
  EXPECT_STREQ(log[0]["answer"].GetString(), "ok");
  EXPECT_STREQ(log[1]["kind"].GetString(), "file");
  EXPECT_EQ(std::string(log[1]["title"].GetString()),
            "Please relocate the following missing file: '" + song.original + "'");
  // The chooser opens in the home folder, not in the folder the missing file was in.
  EXPECT_EQ(std::string(log[1]["folder"].GetString()), platform::GetHomeFolder());
  EXPECT_STREQ(log[1]["patterns"].GetString(), kPatterns);
  EXPECT_EQ(std::string(log[1]["answer"].GetString()), song.moved);

  EXPECT_EQ(shell.Song()->file.Get(), song.moved);
  // The relocation lasts as long as the analysis: both flags are up once the file is chosen, and
  // the loader's is down again after the analysis has ended.
  EXPECT_TRUE(shell.Project().isRelocatingSourceFile.Get());
  EXPECT_TRUE(shell.loader->IsRelocating());
  ASSERT_TRUE(shell.PumpUntilAnalysed());
  EXPECT_EQ(shell.Song()->contentStatus.Get(), ContentStatus::NORMAL);
  EXPECT_EQ(shell.Song()->bpm.Get(), 97.0);  // the project's tempo stays
  EXPECT_FALSE(shell.loader->IsRelocating());
  // The restore of the missing file installed no engine; the single install belongs to the chosen
  // file.
  ASSERT_EQ(shell.engines.installs.size(), 1u);
  EXPECT_EQ(shell.engines.installs[0].cacheName, song.moved);
  EXPECT_FALSE(shell.model.GetHistory().CanUndo());  // the relocation is no step to undo

  // Later prompts of the same instance: none.
  shell.Tick();
  // Parsing again replaces the document's content, so the count is of the whole log and not of new
  // entries.
  log.Parse(shell.prompt.LogJson().c_str());
  EXPECT_EQ(log.Size(), 2u);
}

TEST(Relocation, AfterCancelANewFileFromTheInterfaceLoadsAndTheMissingPathDoesNothing) {
  TempDir dir;
  const MovedSong song(dir);
  SongLoading shell(dir);
  SetSupportedExtensions(shell);
  ASSERT_TRUE(shell.prompt.SetScript(R"({"box": "cancel", "file": null})"));
  ASSERT_TRUE(shell.model.RestoreState(song.state).replaced);
  shell.Tick();
  rapidjson::Document log;
  log.Parse(shell.prompt.LogJson().c_str());
  ASSERT_EQ(log.Size(), 1u);  // no chooser after Cancel
  EXPECT_STREQ(log[0]["answer"].GetString(), "cancel");
  // The reference is held to the end of the test: giving the song a new file changes this object
  // and does not put another in its place.
  model::SourceSong& restored = *shell.Song();
  EXPECT_EQ(restored.contentStatus.Get(), ContentStatus::MISSING);

  // An ID of the test's own marks these changes as coming from neither the loader nor an unnamed
  // caller.
  const data::CallerID interface;
  restored.file.Set(dir / "elsewhere.wav", &interface);
  restored.file.Set(song.original, &interface);  // back to the missing path: nothing
  EXPECT_EQ(restored.contentStatus.Get(), ContentStatus::MISSING);
  EXPECT_FALSE(shell.loader->GetAnalysis().IsRunning());

  // A path that does not exist is refused and the song is missing again, at its old path.
  restored.file.Set(dir / "nowhere.wav", &interface);
  EXPECT_EQ(restored.file.Get(), song.original);
  EXPECT_EQ(restored.contentStatus.Get(), ContentStatus::MISSING);
  // A path with no file gets the same message as a file that cannot be decoded.
  EXPECT_EQ(shell.StatusText(), SourceSongLoader::kUnsupportedText);

  restored.file.Set(song.moved, &interface);
  EXPECT_EQ(restored.contentStatus.Get(), ContentStatus::NORMAL);
  // Unlike a file chosen at the prompt, one set directly does not raise the project's relocating
  // flag. It is read before any tick, while the analysis is still under way.
  EXPECT_FALSE(shell.Project().isRelocatingSourceFile.Get());
  ASSERT_TRUE(shell.PumpUntilAnalysed());
  EXPECT_EQ(restored.bpm.Get(), 97.0);
  ASSERT_EQ(shell.engines.installs.size(), 1u);
  EXPECT_EQ(shell.engines.installs[0].cacheName, song.moved);
  EXPECT_FALSE(shell.model.GetHistory().CanUndo());
}

TEST(Relocation, OnlyTheFirstSongOfAnInstancePromptsAndOnlyBeforeOrWithTheFirstRestore) {
  TempDir dir;
  const MovedSong song(dir);
  const std::string present = MakeSoxFile(dir, "present.wav", "-r 44100 -c 2", "synth 1 sine 440");
  {
    SCOPED_TRACE("a second restore");
    SongLoading shell(dir);
    // No script is set here. The log's single entry below shows that the unscripted answer to the
    // box opens no chooser, and that the second restore asked nothing.
    ASSERT_TRUE(shell.model.RestoreState(song.state).replaced);
    shell.Tick();
    shell.loader->SetRelocationPromptFlag();  // what the processor's restore does afterwards
    ASSERT_TRUE(shell.model.RestoreState(song.state).replaced);
    shell.Tick();
    EXPECT_EQ(shell.Song()->contentStatus.Get(), ContentStatus::MISSING);
    rapidjson::Document log;
    log.Parse(shell.prompt.LogJson().c_str());
    EXPECT_EQ(log.Size(), 1u);
  }
  {
    SCOPED_TRACE("a restore after a load");
    SongLoading shell(dir);
    // A successful load already counts as the instance's first song, so the missing one restored
    // after it is marked but not asked about.
    shell.Load(present);
    ASSERT_TRUE(shell.model.RestoreState(song.state).replaced);
    shell.Tick();
    EXPECT_EQ(shell.Song()->contentStatus.Get(), ContentStatus::MISSING);
    EXPECT_EQ(shell.prompt.LogJson(), "[]");
  }
  {
    SCOPED_TRACE("a restore replaced before the prompt could show");
    SongLoading shell(dir);
    ASSERT_TRUE(shell.model.RestoreState(song.state).replaced);
    // The eject comes between the restore and the tick that would have shown the prompt, so
    // nothing may be asked about a song that is gone.
    shell.Command("application.project", "EjectSourceSong");
    shell.Tick();
    EXPECT_EQ(shell.prompt.LogJson(), "[]");
  }
}

TEST(Relocation, StoppingARelocatedAnalysisReturnsToTheMissingPathAndOtherwiseDoesNothing) {
  TempDir dir;
  const MovedSong song(dir);
  // Four minutes of noise keep the worker busy long enough for the stop to reach a running
  // analysis.
  const std::string longer = MakeSoxFile(dir, "longer.wav", "-r 44100 -c 2", "synth 240 pinknoise");
  SongLoading shell(dir);
  shell.loader->SetRelocationPromptFlag();
  ASSERT_TRUE(shell.model.RestoreState(song.state).replaced);
  model::SourceSong& restored = *shell.Song();
  const std::string stop = "StopAnalysisOfRelocatedSourceSong";

  // Nothing runs: nothing changes.
  shell.Command("application.project.sourceSong", stop);
  EXPECT_EQ(restored.contentStatus.Get(), ContentStatus::MISSING);
  EXPECT_EQ(restored.file.Get(), song.original);

  const data::CallerID interface;
  restored.file.Set(longer, &interface);
  // Progress above 0 proves that the pass has begun; a stop sent earlier might only meet a queued
  // job.
  ASSERT_TRUE(shell.PumpUntil([&] { return restored.analysisProgress.Get() > 0.0; }));
  shell.Command("application.project.sourceSong", stop);
  // Read without a tick: the command itself puts back path, status and progress before it returns.
  EXPECT_EQ(restored.contentStatus.Get(), ContentStatus::MISSING);
  EXPECT_EQ(restored.file.Get(), song.original);
  EXPECT_EQ(restored.analysisProgress.Get(), 0.0);
  EXPECT_FALSE(shell.loader->GetAnalysis().IsRunning());
  // Time for a late completion of the stopped work to arrive, if one were still on its way.
  shell.PumpFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(shell.engines.installs.empty());

  // The watcher still waits: the moved file loads.
  restored.file.Set(song.moved, &interface);
  ASSERT_TRUE(shell.PumpUntilAnalysed());
  EXPECT_EQ(shell.engines.installs.size(), 1u);
  // Once the song plays, the command has nothing to stop.
  shell.Command("application.project.sourceSong", stop);
  EXPECT_EQ(restored.contentStatus.Get(), ContentStatus::NORMAL);
  EXPECT_EQ(restored.file.Get(), song.moved);
}

TEST(ScriptedUserPrompt, RefusesScriptsThatAreNotItsObjectAndKeepsTheLastGoodOne) {
  ScriptedUserPrompt prompt;
  EXPECT_TRUE(prompt.SetScript(R"({"box": "ok", "file": "/a.wav"})"));
  // The list covers text that is no JSON, JSON that is no object, an unknown word, wrong value
  // types and an object cut short.
  for (const char* bad : {"", "null", "[]", R"({"box": "yes"})", R"({"box": 1})", R"({"file": 3})",
                          "{\"box\": \"ok\""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(prompt.SetScript(bad));
  }
  bool ok = false;
  std::optional<std::string> file;
  prompt.ShowBox({"T", "x"}, [&](bool answer) { ok = answer; });
  prompt.ChooseFile({"C", "/home", "*"}, [&](const std::optional<std::string>& f) { file = f; });
  // Both callbacks have run by now although nothing was pumped: the scripted prompt answers before
  // its call returns. The values are those of the first script, untouched by the refused ones.
  EXPECT_TRUE(ok);
  EXPECT_EQ(file, std::optional<std::string>("/a.wav"));
  // Compared as text, so the order of the keys and the absence of spaces count too. Refused
  // scripts leave no entry.
  EXPECT_EQ(prompt.LogJson(),
            R"([{"kind":"box","title":"T","text":"x","answer":"ok"},)"
            R"({"kind":"file","title":"C","folder":"/home","patterns":"*","answer":"/a.wav"}])");
}

}  // namespace
}  // namespace corvane::quillfin
