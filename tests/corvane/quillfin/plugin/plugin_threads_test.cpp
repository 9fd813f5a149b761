// The real CorvaneTrove.so under the threads a host brings: instances built and torn down again
// and again, two at once, and the host's own thread making chunk and vendor calls while the
// plug-in's timer runs and an audio thread renders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/vst2_host.h"

namespace corvane::test {
namespace {

// Puts the plug-in through repeated loading, parallel rendering and competing calls from several
// threads. Much of what is tested is that the calls return at all: a deadlock would show as a test
// that never ends, not as a failed expectation. No song is loaded and no notes are sent, so the
// peaks checked must be exactly zero. Threads are joined before the last peaks are read and before
// the instances go.
TEST(PluginThreads, InstancesComeAndGoFiftyTimes) {
  for (int cycle = 0; cycle < 50; ++cycle) {
    SCOPED_TRACE(cycle);
    auto plugin = Vst2Plugin::Load(BuiltPluginPath());
    ASSERT_NE(plugin, nullptr);
    plugin->Resume();
    plugin->Process(512);
    plugin->Idle();
    EXPECT_FALSE(plugin->GetChunk().empty());
  }
}

TEST(PluginThreads, TwoInstancesRenderSideBySide) {
  auto first = Vst2Plugin::Load(BuiltPluginPath());
  auto second = Vst2Plugin::Load(BuiltPluginPath());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  first->Resume();
  second->Resume();
  const std::string quantizeOff =
      R"({"name":"SetData","endpoint":"application.project.VelocitySensitive","parameters":{"data":true}})";
  ASSERT_TRUE(first->Vendor(kDataCommand, &quantizeOff).has_value());

  // Each thread renders its own instance, so the two meet only in what the library itself shares
  // between instances.
  std::thread a([&] {
    for (int block = 0; block < 400; ++block) first->Process(512);
  });
  std::thread b([&] {
    for (int block = 0; block < 400; ++block) second->Process(512);
  });
  a.join();
  b.join();
  EXPECT_EQ(first->LastBlockPeak(), 0.0f);
  EXPECT_EQ(second->LastBlockPeak(), 0.0f);
  // Each instance keeps its own model.
  const std::string endpoint = "application.project.VelocitySensitive";
  EXPECT_EQ(first->Vendor(kDataGet, &endpoint).value_or(""),
            R"({"name":"VelocitySensitive","data":true})");
  // The flag was set in the first instance alone, so the second must still have the default,
  // false.
  EXPECT_EQ(second->Vendor(kDataGet, &endpoint).value_or(""),
            R"({"name":"VelocitySensitive","data":false})");
}

TEST(PluginThreads, HostCallsMeetTheTimerAndTheAudioThreadWithoutADeadlock) {
  auto plugin = Vst2Plugin::Load(BuiltPluginPath());
  ASSERT_NE(plugin, nullptr);
  plugin->Resume();
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    while (!stop) {
      plugin->Process(256);
      ++blocks;
    }
  });

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int rounds = 0;
  const std::string endpoint = "application.project";
  while (std::chrono::steady_clock::now() < end) {
    // Even rounds write true and odd rounds false, so every write changes the model instead of
    // repeating its value.
    const std::string command =
        std::string(R"({"name":"SetData","endpoint":"application.project.VelocitySensitive",)") +
        R"("parameters":{"data":)" + (rounds % 2 == 0 ? "true" : "false") + "}}";
    const auto answer = plugin->Vendor(kDataCommand, &command);
    ASSERT_TRUE(answer.has_value());
    EXPECT_NE(answer->find("SUCCESS"), std::string::npos);
    EXPECT_TRUE(plugin->Vendor(kDataGet, &endpoint).has_value());
    const std::string chunk = plugin->GetChunk();
    ASSERT_FALSE(chunk.empty());
    // Rounds 0, 10, 20 restore the chunk just read, which keeps the flag as it is; rounds 0, 5, 10
    // make an idle call. Round 10 therefore does both, round 5 only idles.
    if (rounds % 10 == 0) plugin->SetChunk(chunk);
    if (rounds % 5 == 0) plugin->Idle();
    ++rounds;
  }
  // Has to come before the join, since the audio thread leaves its loop only when it sees the
  // flag.
  stop = true;
  audio.join();
  // Low floors that show both sides kept moving during the ten seconds, without measuring speed.
  EXPECT_GT(rounds, 10);
  EXPECT_GT(blocks.load(), 10);
  EXPECT_EQ(plugin->LastBlockPeak(), 0.0f);
}

}  // namespace
}  // namespace corvane::test
