// The parameters over the plug-in framework: a host change as the VST2 wrapper delivers it (the
// framework parameter's value set, then its listeners told, on the host's thread) reaches the
// callbacks of both threads with (new, old); a model write reaches the host as the framework's
// automation notice and runs no callback; real threads changing one parameter at once lose no
// final value; a host change on the audio thread and the audio drain allocate nothing and take
// no lock beyond the framework's own.
#include "corvane/quillfin/host_parameters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "corvane/model/instance_model.h"
#include "support/bare_processor.h"
#include "support/realtime_scope.h"

namespace corvane::quillfin {
namespace {

using CallbackThread = PluginParameter::CallbackThread;
using Clock = std::chrono::steady_clock;

// A processor with nothing but the parameters, and a record of what the framework tells a host.
class BareProcessor : public test::BareProcessor, private juce::AudioProcessorListener {
 public:
  BareProcessor() { addListener(this); }
  ~BareProcessor() override { removeListener(this); }

  // Set while the host itself changes a parameter: the VST2 wrapper then sends the host no
  // automation notice of its own change.
  std::atomic<bool> hostChanging{false};
  std::atomic<int> automations{0};
  std::atomic<int> lastIndex{-1};
  std::atomic<int> infoChanges{0};

 private:
  void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override {
    if (hostChanging.load()) return;
    lastIndex.store(index);
    automations.fetch_add(1);
  }
  void audioProcessorChanged(juce::AudioProcessor*,
                             const juce::AudioProcessorListener::ChangeDetails& details) override {
    if (details.parameterInfoChanged) infoChanges.fetch_add(1);
  }
};

constexpr char kLevel[] = "PAD_0_LEVEL";
constexpr int kLevelIndex = 109;  // row 110

struct Fixture {
  Fixture() : parameters(processor, model) {}

  juce::RangedAudioParameter& Framework(const std::string& id) {
    return *parameters.GetState().getParameter(juce::String(id));
  }
  // What the VST2 wrapper does for effSetParameter.
  void HostSets(const std::string& id, float value) {
    juce::RangedAudioParameter& parameter = Framework(id);
    const float position = parameter.convertTo0to1(value);
    processor.hostChanging.store(true);
    parameter.setValue(position);
    parameter.sendValueChangedMessageToListeners(position);
    processor.hostChanging.store(false);
  }
  PluginParameter& Bridge(const std::string& id) {
    return *parameters.GetAdapter().GetParameter(id);
  }

  juce::ScopedJuceInitialiser_GUI juce;
  model::InstanceModel model;
  BareProcessor processor;
  HostParameters parameters;
};

TEST(HostParameters, TheHostSeesEveryParameterInListOrder) {
  Fixture fixture;
  const auto& parameters = fixture.processor.getParameters();
  ASSERT_EQ(parameters.size(), 242);
  const PluginParameterDefinitions& definitions = fixture.parameters.GetAdapter().GetDefinitions();
  for (int i = 0; i < parameters.size(); ++i) {
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameters[i]);
    ASSERT_NE(ranged, nullptr);
    EXPECT_EQ(ranged->getParameterID().toStdString(), definitions[i].id);
    EXPECT_TRUE(ranged->isAutomatable());
    EXPECT_FALSE(ranged->isBoolean());
  }
  EXPECT_EQ(fixture.parameters.GetState().state.getType().toString(), "PARAMETERS");
  // The framework's own conversions where the list gives none.
  EXPECT_EQ(fixture.Framework("SOURCE_SONG_DETUNE").getCurrentValueAsText().toStdString(), "0");
  EXPECT_FLOAT_EQ(fixture.Framework("PAD_0_LEVEL").getValueForText("3.5"),
                  fixture.Framework("PAD_0_LEVEL").convertTo0to1(3.5f));
  // Curved ranges: position 0.5 is the model's Denormalise(0.5).
  EXPECT_FLOAT_EQ(fixture.Framework("PAD_0_ATTACK").convertFrom0to1(0.5f), 1.25f);
  EXPECT_FLOAT_EQ(fixture.Framework("GLIDE_DURATION").convertFrom0to1(0.5f), 0.625f);
}

TEST(HostParameters, HostChangesModelWritesAndDisplayRefreshes) {
  Fixture fixture;
  PluginParameter& level = fixture.Bridge(kLevel);
  std::vector<std::string> calls;
  PluginParameter::HandleList handles;
  const auto record = [&calls](const char* tag) {
    return [&calls, tag](float now, float old) {
      calls.push_back(std::string(tag) + " " + std::to_string(now) + " " + std::to_string(old));
    };
  };
  level.AddCallback(handles, record("audio"), CallbackThread::Audio);
  level.AddCallback(handles, record("main"), CallbackThread::Main);
  PluginParameterAdapter& adapter = fixture.parameters.GetAdapter();

  fixture.HostSets(kLevel, 6);
  fixture.HostSets(kLevel, 6);
  EXPECT_TRUE(calls.empty());
  adapter.GetAudioQueue().Flush();
  adapter.GetMainQueue().Flush();
  EXPECT_EQ(calls, (std::vector<std::string>{"audio 6.000000 0.000000", "main 6.000000 0.000000"}));
  EXPECT_EQ(fixture.processor.automations.load(), 0);

  // A model write: the host hears it once, no callback runs; the same value again does nothing.
  calls.clear();
  level.SetValue(-3);
  level.SetValue(-3);
  adapter.GetAudioQueue().Flush();
  adapter.GetMainQueue().Flush();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(fixture.processor.automations.load(), 1);
  EXPECT_EQ(fixture.processor.lastIndex.load(), kLevelIndex);
  EXPECT_FLOAT_EQ(fixture.Framework(kLevel).convertFrom0to1(fixture.Framework(kLevel).getValue()),
                  -3);

  // A parameter with callbacks for one thread queues nothing for the other.
  PluginParameter& seek = fixture.Bridge("SOURCE_SONG_SEEK");
  seek.AddCallback(handles, record("seek"), CallbackThread::Audio);
  fixture.HostSets("SOURCE_SONG_SEEK", 50);
  seek.AddCallback(handles, record("seek main"), CallbackThread::Main);
  adapter.GetMainQueue().Flush();
  EXPECT_TRUE(calls.empty());
  adapter.GetAudioQueue().Flush();
  EXPECT_EQ(calls, (std::vector<std::string>{"seek 50.000000 0.000000"}));

  fixture.Bridge("SOURCE_SONG_BPM").RequestHostDisplayRefresh();
  EXPECT_EQ(fixture.processor.infoChanges.load(), 1);
}

// One parameter changed from a host automation thread, the audio thread (which also drains its
// queue) and the message thread (which runs the timer's drain), then one final value.
TEST(HostParameters, ThreeThreadsChangingOneParameterLoseNoFinalValue) {
  Fixture fixture;
  PluginParameter& level = fixture.Bridge(kLevel);
  PluginParameterAdapter& adapter = fixture.parameters.GetAdapter();
  std::atomic<float> lastAudio{0};
  float lastMain = 0;
  int audioBreaks = 0;
  int mainBreaks = 0;
  PluginParameter::HandleList handles;
  level.AddCallback(
      handles,
      [&](float now, float old) {
        if (old != lastAudio.load()) ++audioBreaks;
        lastAudio.store(now);
      },
      CallbackThread::Audio);
  level.AddCallback(
      handles,
      [&](float now, float old) {
        if (old != lastMain) ++mainBreaks;
        lastMain = now;
      },
      CallbackThread::Main);

  std::atomic<bool> stop{false};
  const auto values = [](unsigned seed) {
    return [seed, random = std::mt19937(seed)]() mutable {
      return static_cast<float>(static_cast<int>(random() % 2401) - 1200) / 100.0f;
    };
  };
  std::thread automation([&, next = values(1)]() mutable {
    while (!stop.load()) fixture.HostSets(kLevel, next());
  });
  std::thread audio([&, next = values(2)]() mutable {
    while (!stop.load()) {
      fixture.HostSets(kLevel, next());
      adapter.GetAudioQueue().Flush();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  auto next = values(3);
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < end) {
    fixture.HostSets(kLevel, next());
    adapter.GetMainQueue().Flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop.store(true);
  automation.join();
  audio.join();

  fixture.HostSets(kLevel, 7.77f);
  adapter.GetAudioQueue().Flush();  // one block
  adapter.GetMainQueue().Flush();   // one tick
  const float expected =
      fixture.Framework(kLevel).convertFrom0to1(fixture.Framework(kLevel).convertTo0to1(7.77f));
  EXPECT_EQ(lastAudio.load(), expected);
  EXPECT_EQ(lastMain, expected);
  EXPECT_EQ(audioBreaks, 0);
  EXPECT_EQ(mainBreaks, 0);
}

TEST(HostParameters, AHostChangeOnTheAudioThreadTakesNoLockOrMemoryOfOurs) {
  Fixture fixture;
  PluginParameterAdapter& adapter = fixture.parameters.GetAdapter();
  int calls = 0;
  PluginParameter::HandleList handles;
  for (int pad = 0; pad < 32; ++pad) {
    fixture.Bridge(MakePadLevelParameterId(pad))
        .AddCallback(
            handles, [&calls](float, float) { ++calls; }, CallbackThread::Audio);
  }
  std::vector<juce::RangedAudioParameter*> levels;
  for (int pad = 0; pad < 32; ++pad)
    levels.push_back(&fixture.Framework(MakePadLevelParameterId(pad)));
  // Runs one block's changes of all 32 levels and the audio drain; its counts.
  const auto block = [&](int index) {
    test::RealtimeScope scope;
    for (int pad = 0; pad < 32; ++pad) {
      const float position = static_cast<float>((index + pad) % 25) / 24.0f;
      levels[pad]->setValue(position);
      levels[pad]->sendValueChangedMessageToListeners(position);
    }
    adapter.GetAudioQueue().Flush();
    return std::vector<std::size_t>{scope.Allocations(), scope.Frees(), scope.Locks()};
  };
  block(0);
  std::size_t locks = 0;
  for (int index = 1; index < 500; ++index) {
    const std::vector<std::size_t> counts = block(index);
    EXPECT_EQ(counts[0], 0u);
    EXPECT_EQ(counts[1], 0u);
    locks += counts[2];
  }
  // The framework's own listener locks, counted with the bridge unhooked from the parameters.
  for (const auto& host : adapter.GetHostParameters()) host->SetListener(nullptr);
  std::size_t frameworkLocks = 0;
  for (int index = 1; index < 500; ++index) frameworkLocks += block(index + 7)[2];
  EXPECT_GT(frameworkLocks, 0u);
  EXPECT_EQ(locks, frameworkLocks);
  // Every block changed every level (but the first block's one that stood still).
  EXPECT_GE(calls, 500 * 32 - 1);
}

}  // namespace
}  // namespace corvane::quillfin
