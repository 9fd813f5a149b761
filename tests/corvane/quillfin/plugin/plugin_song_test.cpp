// The source song in the built plug-in: a loaded song's state restored in a fresh instance saves
// the same bytes, and a restored song whose file moved is relocated through the scripted prompt.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/audio_files.h"
#include "support/temp_dir.h"
#include "support/vst2_host.h"
#include "support/wait_for.h"

namespace corvane::test {
namespace {

std::unique_ptr<Vst2Plugin> LoadPlugin() {
  auto plugin = Vst2Plugin::Load(BuiltPluginPath());
  EXPECT_NE(plugin, nullptr);
  if (plugin) plugin->Resume();
  return plugin;
}

// Idles the plug-in (its timer runs on the wrapper's own thread) until its saved state holds
// the text, at most 60 s.
bool WaitForChunk(Vst2Plugin& plugin, const std::string& text) {
  return WaitFor(
      [&] {
        plugin.Idle();
        plugin.Process(512);
        return plugin.GetChunk().find(text) != std::string::npos;
      },
      std::chrono::seconds(60));
}

TEST(PluginSong, ALoadedSongSavedRestoredInAFreshInstanceAndSavedAgainGivesTheSameBytes) {
  TempDir dir;
  const std::string song = MakeSoxFile(dir, "song.wav", "-r 44100 -b 16 -c 2", "synth 3 sine 440");
  auto plugin = LoadPlugin();
  ASSERT_NE(plugin, nullptr);
  const std::string load = R"({"name":"LoadSourceSong","endpoint":"application.project",)"
                           R"("parameters":{"file":")" +
                           song + R"("}})";
  const auto answer = plugin->Vendor(kDataCommand, &load);
  ASSERT_TRUE(answer.has_value());
  ASSERT_NE(answer->find("SUCCESS"), std::string::npos) << *answer;
  // The analysis has written its tempo map (none, for a sine) once the text is no longer
  // "undefined".
  ASSERT_TRUE(WaitForChunk(*plugin, "\"TempoMap\":\"\""));
  const std::string chunk = plugin->GetChunk();
  EXPECT_NE(chunk.find("\"sourceSong\""), std::string::npos);

  auto fresh = LoadPlugin();
  fresh->SetChunk(chunk);
  // Once the restored song is analysed again ("Analysis" is stored), the bytes are the same: the
  // analysis built only the overview and changed nothing else.
  EXPECT_TRUE(WaitFor(
      [&] {
        fresh->Idle();
        return fresh->GetChunk() == chunk;
      },
      std::chrono::seconds(60)))
      << fresh->GetChunk();
}

TEST(PluginSong, AMovedFileIsRelocatedThroughTheScriptedPrompt) {
  TempDir dir;
  const std::string original =
      MakeSoxFile(dir, "song.wav", "-r 44100 -b 16 -c 2", "synth 3 sine 440");
  std::string chunk;
  {
    auto plugin = LoadPlugin();
    const std::string load = R"({"name":"LoadSourceSong","endpoint":"application.project",)"
                             R"("parameters":{"file":")" +
                             original + R"("}})";
    ASSERT_TRUE(plugin->Vendor(kDataCommand, &load).has_value());
    ASSERT_TRUE(WaitForChunk(*plugin, "\"TempoMap\":\"\""));
    chunk = plugin->GetChunk();
  }
  const std::string moved = dir / "moved.wav";
  MustRun("mv " + Quoted(original) + " " + Quoted(moved));

  auto plugin = LoadPlugin();
  const std::string script = R"({"box": "ok", "file": ")" + moved + R"("})";
  ASSERT_TRUE(plugin->Vendor(kPromptAnswers, &script).has_value());
  plugin->SetChunk(chunk);
  ASSERT_TRUE(WaitForChunk(*plugin, "\"File\":\"" + moved + "\""));
  const auto log = plugin->Vendor(kPromptLog, nullptr);
  ASSERT_TRUE(log.has_value());
  EXPECT_NE(log->find("\"kind\":\"box\""), std::string::npos) << *log;
  EXPECT_NE(
      log->find("\"kind\":\"file\",\"title\":\"Please relocate the following missing file: '" +
                original + "'\""),
      std::string::npos)
      << *log;
}

}  // namespace
}  // namespace corvane::test
