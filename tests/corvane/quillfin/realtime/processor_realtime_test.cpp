// processBlock allocates, frees and locks nothing in steady state, with and without an engine;
// in the real plug-in the one lock of each block is the framework wrapper's callback lock.
#include <gtest/gtest.h>

#include <pluginterfaces/fst/aeffectx.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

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

// The plug-in's VST2 wrapper processes blocks of 32 channels or more in a buffer it reserves when
// processing resumes (a buffer over the host's own channel pointers would allocate its pointer
// array every block from 32 channels on): blocks of any length up to the block size, growing after
// shorter ones, and hosts that pass no pointer for some outputs, allocate and free nothing. The one
// lock of each block is the wrapper's callback lock around the processor's block.
TEST(ProcessorRealtime, TheRealPluginTakesOnlyTheWrappersCallbackLock) {
  struct Case {
    const char* host;
    int outputs;
    bool nullOutputs;  // only the main bus given
  };
  const Case cases[] = {{"Ableton Live 11", 32, false},
                        {"corvane-test-host", 34, false},
                        {"corvane-test-host", 34, true}};
  constexpr int kLengths[] = {512, 1, 333, 64, 512};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.nullOutputs ? ", null outputs" : ""));
    Vst2Plugin::Options options;
    options.hostName = c.host;
    auto plugin = Vst2Plugin::Load(BuiltPluginPath(), options);
    ASSERT_NE(plugin, nullptr);
    ASSERT_EQ(plugin->NumOutputs(), c.outputs);
    plugin->Resume();
    // Outputs the blocks must overwrite: a song-less plug-in renders silence.
    std::vector<std::vector<float>> outputs(static_cast<std::size_t>(c.outputs),
                                            std::vector<float>(512, 1.0f));
    std::vector<float*> pointers;
    for (std::size_t channel = 0; channel < outputs.size(); ++channel)
      pointers.push_back(c.nullOutputs && channel >= 2 ? nullptr : outputs[channel].data());
    float* inputs[1] = {nullptr};
    AEffect& effect = plugin->Effect();
    const auto render = [&](int frames) {
      effect.processReplacing(&effect, inputs, pointers.data(), frames);
    };
    for (int block = 0; block < 4; ++block) render(512);
    for (auto& output : outputs) std::fill(output.begin(), output.end(), 1.0f);
    constexpr std::size_t kBlocks = 200;
    std::size_t allocations = 0;
    std::size_t frees = 0;
    std::size_t locks = 0;
    std::size_t mutexes = 0;
    {
      RealtimeScope scope;
      for (std::size_t block = 0; block < kBlocks; ++block) render(kLengths[block % 5]);
      allocations = scope.Allocations();
      frees = scope.Frees();
      locks = scope.Locks();
      mutexes = scope.Mutexes().size();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
    // One mutex, once per block: the wrapper's callback lock around the processor's block.
    EXPECT_EQ(mutexes, 1u);
    EXPECT_EQ(locks, kBlocks);
    for (std::size_t channel = 0; channel < outputs.size(); ++channel) {
      const bool given = pointers[channel] != nullptr;
      EXPECT_EQ(std::count(outputs[channel].begin(), outputs[channel].end(), given ? 0.0f : 1.0f),
                512)
          << "channel " << channel;
    }
  }
}

}  // namespace
}  // namespace corvane::test
