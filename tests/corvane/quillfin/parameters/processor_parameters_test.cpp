// The processor's side of the host parameters: a host change runs the Audio callbacks in the next
// block that renders an engine and the Main callbacks from the processor's own 40 ms timer, with
// the same (new, old); without an engine no block runs them, and they wait for the first one.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "corvane/engine/audio_engine_base.h"
#include "corvane/quillfin/plugin_processor.h"

namespace corvane::quillfin {
namespace {

using CallbackThread = PluginParameter::CallbackThread;

// An engine that renders nothing.
class SilentEngine : public engine::AudioEngineBase {
 public:
  void prepareToPlay(int, double) override {}
  void releaseResources() override {}
  void getNextAudioBlock(audio::AudioBufferView) override {}
  bool HasSamplerController() const override { return false; }
  void FlushSamplerControllerMain() override {}
  int GetPlayingSlice() const override { return -1; }
  double GetPublishedPlayhead() const override { return 0; }
  const data::CallerID& GetSamplerCallerID() const override { return caller_; }
  void ReleaseHandedBackBuffers() override {}
  void FlushMetronomeControllerMain() override {}

 private:
  data::CallerID caller_;
};

TEST(ProcessorParameters, BlocksAndTheTimerRunTheirThreadsCallbacks) {
  const juce::ScopedJuceInitialiser_GUI juce;
  PluginProcessor processor(IdentifyHost("corvane-test-host"));
  processor.prepareToPlay(44100, 256);
  std::vector<std::string> calls;
  PluginParameter::HandleList handles;
  PluginParameter& level = *processor.GetParameterAdapter().GetParameter("PAD_3_LEVEL");
  for (const CallbackThread thread : {CallbackThread::Audio, CallbackThread::Main}) {
    level.AddCallback(
        handles,
        [&calls, thread](float now, float old) {
          calls.push_back((thread == CallbackThread::Audio ? "audio " : "main ") +
                          std::to_string(now) + " " + std::to_string(old));
        },
        thread);
  }
  juce::AudioBuffer<float> buffer(processor.getTotalNumOutputChannels(), 256);
  juce::MidiBuffer midi;

  // The host moves the parameter as the VST2 wrapper does.
  auto* parameter = processor.GetHostParameters().GetState().getParameter("PAD_3_LEVEL");
  const float position = parameter->convertTo0to1(4.5f);
  parameter->setValue(position);
  parameter->sendValueChangedMessageToListeners(position);

  // Without an engine a block runs nothing; the timer runs the Main callbacks on its own.
  processor.processBlock(buffer, midi);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (calls.empty() && std::chrono::steady_clock::now() < end)
    juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
  EXPECT_EQ(calls, std::vector<std::string>{"main 4.500000 0.000000"});

  processor.SetAudioEngine(std::make_unique<SilentEngine>());
  processor.processBlock(buffer, midi);
  EXPECT_EQ(calls, (std::vector<std::string>{"main 4.500000 0.000000", "audio 4.500000 0.000000"}));
  handles.clear();
  processor.SetAudioEngine(nullptr);
}

}  // namespace
}  // namespace corvane::quillfin
