// processBlock allocates, frees and locks nothing in steady state, with and without an engine;
// in the real plug-in the one lock of each block is the framework wrapper's callback lock.
#include <gtest/gtest.h>

#include <memory>

#include "corvane/quillfin/host_identity.h"
#include "corvane/quillfin/plugin_processor.h"
#include "corvane/quillfin/processor/fake_audio_engine.h"
#include "corvane/quillfin/processor/juce_environment.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"
#include "support/vst2_host.h"

namespace corvane::test {
namespace {

void RenderBlocks(quillfin::PluginProcessor& processor, juce::AudioBuffer<float>& buffer,
                  juce::MidiBuffer& midi, int count) {
  for (int block = 0; block < count; ++block) processor.processBlock(buffer, midi);
}

TEST(ProcessorRealtime, BlocksWithAndWithoutAnEngineAllocateFreeAndLockNothing) {
  UseFrameworkMessageThread();
  quillfin::PluginProcessor processor(quillfin::IdentifyHost("corvane-test-host"));
  processor.prepareToPlay(44100.0, 512);
  juce::AudioBuffer<float> buffer(processor.getTotalNumOutputChannels(), 512);
  juce::MidiBuffer midi;
  midi.ensureSize(1024);
  {
    RenderBlocks(processor, buffer, midi, 2);
    RealtimeCounts counts;
    {
      RealtimeScope scope;
      RenderBlocks(processor, buffer, midi, 200);
      counts = scope.Counted();
    }
    EXPECT_TRUE(IsRealtimeSafe(counts));
  }

  FakeEngineLog log;
  processor.SetAudioEngine(std::make_unique<FakeAudioEngine>(log, processor.GetMidiDistributor()));
  RenderBlocks(processor, buffer, midi, 2);
  RealtimeCounts counts;
  {
    RealtimeScope scope;
    for (int block = 0; block < 200; ++block) {
      midi.clear();
      midi.addEvent(juce::MidiMessage::noteOn(1, 36 + block % 32, 0.5f), block % 512);
      processor.processBlock(buffer, midi);
    }
    counts = scope.Counted();
  }
  EXPECT_TRUE(IsRealtimeSafe(counts));
  EXPECT_EQ(log.blocks.load(), 202);
}

// The framework's VST2 wrapper wraps each block's channels in a buffer object whose pointer array
// (with its terminating null) lives inline only below 32 channels; with 32 or 34 it takes one
// allocation and one free per block, outside processBlock. The processor adds nothing to that.
TEST(ProcessorRealtime, TheRealPluginTakesOnlyTheWrappersCallbackLock) {
  struct Case {
    const char* host;
    int outputs;
    std::size_t allocationsPerBlock;
  };
  const Case cases[] = {{"Ableton Live 11", 32, 1}, {"corvane-test-host", 34, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Vst2Plugin::Options options;
    options.hostName = c.host;
    auto plugin = Vst2Plugin::Load(BuiltPluginPath(), options);
    ASSERT_NE(plugin, nullptr);
    ASSERT_EQ(plugin->NumOutputs(), c.outputs);
    plugin->Resume();
    for (int block = 0; block < 4; ++block) plugin->Process(512);
    constexpr std::size_t kBlocks = 200;
    std::size_t allocations = 0;
    std::size_t frees = 0;
    std::size_t locks = 0;
    std::size_t mutexes = 0;
    {
      RealtimeScope scope;
      for (std::size_t block = 0; block < kBlocks; ++block) plugin->Process(512);
      allocations = scope.Allocations();
      frees = scope.Frees();
      locks = scope.Locks();
      mutexes = scope.Mutexes().size();
    }
    EXPECT_EQ(allocations, c.allocationsPerBlock * kBlocks);
    EXPECT_EQ(frees, c.allocationsPerBlock * kBlocks);
    // One mutex, once per block: the wrapper's callback lock around the processor's block.
    EXPECT_EQ(mutexes, 1u);
    EXPECT_EQ(locks, kBlocks);
  }
}

}  // namespace
}  // namespace corvane::test
