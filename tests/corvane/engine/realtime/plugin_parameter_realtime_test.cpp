// Host parameter changes made on the audio thread and the audio thread's drain of
// "PluginParameterAdapter.Audio": no allocation, free or lock, also while the message thread adds
// and drops other callbacks of the same parameters, and while a host thread floods them unpaced.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "corvane/engine/plugin_parameter.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"
#include "support/scripted_parameter_host.h"

namespace corvane::quillfin {
namespace {

using CallbackThread = PluginParameter::CallbackThread;

// The level parameters of the first count pads, from -12 to 12 dB.
PluginParameterDefinitions PadLevels(int count) {
  PluginParameterDefinitions definitions;
  for (int pad = 0; pad < count; ++pad)
    definitions.push_back(test::MakeParameterDefinition(MakePadLevelParameterId(pad), -12, 12));
  return definitions;
}

float Level(int block, int pad) { return static_cast<float>((block + pad) % 24 - 12); }

TEST(PluginParameterRealtime, HostChangesAndTheAudioDrainAllocateFreeAndLockNothing) {
  test::ScriptedParameterHost host;
  PluginParameterAdapter adapter(PadLevels(32), host);
  float sum = 0;
  PluginParameter::HandleList handles;
  for (int pad = 0; pad < 32; ++pad) {
    PluginParameter& parameter = *adapter.GetParameter(MakePadLevelParameterId(pad));
    parameter.AddCallback(
        handles, [&sum](float now, float old) { sum += now - old; }, CallbackThread::Audio);
    parameter.AddCallback(
        handles, [](float, float) {}, CallbackThread::Main);
  }
  std::atomic<bool> stop{false};
  std::thread message([&] {
    // Other registrations come and go on the message thread meanwhile.
    PluginParameter& parameter = *adapter.GetParameter(MakePadLevelParameterId(7));
    while (!stop.load()) {
      PluginParameter::HandleList more;
      parameter.AddCallback(
          more, [](float, float) {}, CallbackThread::Audio);
    }
  });
  std::vector<test::ScriptedHostParameter*> hostSides;
  float expected = 0;
  for (int pad = 0; pad < 32; ++pad) {
    hostSides.push_back(&host.Parameter(MakePadLevelParameterId(pad)));
    expected += Level(1999, pad);
  }
  test::RealtimeCounts counts;
  for (int block = 0; block < 2000; ++block) {
    {
      test::RealtimeScope scope;
      for (int pad = 0; pad < 32; ++pad) hostSides[pad]->Automate(Level(block, pad));
      adapter.GetAudioQueue().Flush();
      counts += scope.Counted();
    }
    // The timer's drain between blocks keeps ".Main" from filling (it would grow).
    if (block % 8 == 7) adapter.GetMainQueue().Flush();
  }
  stop.store(true);
  message.join();
  EXPECT_TRUE(test::IsRealtimeSafe(counts));
  // Every change arrived: the steps add up to the last values less the first ones (0).
  EXPECT_FLOAT_EQ(sum, expected);
}

TEST(PluginParameterRealtime, AnUnpacedHostFloodNeverMakesTheAudioThreadAllocate) {
  test::ScriptedParameterHost host;
  PluginParameterAdapter adapter(PadLevels(8), host);
  std::array<float, 8> last{};
  PluginParameter::HandleList handles;
  std::vector<test::ScriptedHostParameter*> hostSides;
  for (int pad = 0; pad < 8; ++pad) {
    PluginParameter& parameter = *adapter.GetParameter(MakePadLevelParameterId(pad));
    parameter.AddCallback(
        handles, [&last, pad](float now, float) { last[pad] = now; }, CallbackThread::Audio);
    parameter.AddCallback(
        handles, [](float, float) {}, CallbackThread::Main);
    hostSides.push_back(&host.Parameter(MakePadLevelParameterId(pad)));
  }
  // The host's automation thread sets the pads as fast as it can; nobody drains ".Main" until
  // the end.
  std::atomic<bool> stop{false};
  std::thread automation([&] {
    for (int i = 0; !stop.load(); ++i) hostSides[i % 8]->Automate(static_cast<float>(i % 24 - 12));
  });
  test::RealtimeCounts counts;
  for (int block = 0; block < 2000; ++block) {
    test::RealtimeScope scope;
    hostSides[block % 8]->Automate(static_cast<float>(block % 23) - 11.5f);
    adapter.GetAudioQueue().Flush();
    counts += scope.Counted();
  }
  stop.store(true);
  automation.join();
  EXPECT_TRUE(test::IsRealtimeSafe(counts));
  EXPECT_EQ(adapter.GetAudioQueue().GetCapacity(), 1024u);
  EXPECT_EQ(adapter.GetMainQueue().GetCapacity(), 1024u);
  // The final value arrives with the next block.
  hostSides[3]->Automate(0.75f);
  {
    test::RealtimeScope scope;
    adapter.GetAudioQueue().Flush();
    EXPECT_TRUE(test::IsRealtimeSafe(scope));
  }
  EXPECT_EQ(last[3], hostSides[3]->Value());
}

}  // namespace
}  // namespace corvane::quillfin
