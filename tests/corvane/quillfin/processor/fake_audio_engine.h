/*
 * Gives a test an outside view of how the processor treats its engine. Each call on the fake
 * leaves a mark in a FakeEngineLog that the test owns, so the counts can still be read after the
 * processor has deleted the engine. The marks made by blocks, prepares and deletion are atomics,
 * because those calls can come from threads other than the one that checks them. In the other
 * direction the test sets the fake's public fields, which the engine getters hand back.
 */
#pragma once
// A stand-in audio engine for the processor's tests: it records what the processor asks of it,
// writes a constant into the first output channel and counts the MIDI events of its blocks.

#include <atomic>
#include <string>
#include <vector>

#include "corvane/data/caller_id.h"
#include "corvane/engine/audio_engine_base.h"
#include "corvane/engine/midi_distributor.h"
#include "corvane/platform/denormals.h"
#include "corvane/quillfin/plugin_processor.h"

namespace corvane::test {

struct FakeEngineLog {
  std::atomic<int> blocks{0};
  std::atomic<int> midiEvents{0};
  std::atomic<int> firstEventFrame{-1};
  std::atomic<bool> denormalsFlushed{false};
  std::atomic<int> prepared{0};
  std::atomic<int> preparedBlockSize{0};
  std::atomic<double> preparedRate{0.0};
  std::atomic<int> released{0};
  std::atomic<int> deleted{0};
  std::atomic<bool> deletedOnMessageThread{false};
  // The timer's engine steps, in order (message thread only).
  std::vector<std::string> steps;
};

class FakeAudioEngine : public quillfin::engine::AudioEngineBase {
 public:
  static constexpr float kLevel = 0.25f;

  FakeAudioEngine(FakeEngineLog& log, const quillfin::engine::MidiDistributor& distributor)
      : log_(log), distributor_(distributor) {}
  ~FakeAudioEngine() override {
    // Destruction happens on whichever thread drops the engine, so that thread is noted here.
    log_.deletedOnMessageThread = quillfin::PluginProcessor::IsMessageThread();
    ++log_.deleted;
  }

  void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override {
    log_.preparedBlockSize = samplesPerBlockExpected;
    log_.preparedRate = sampleRate;
    ++log_.prepared;
  }
  void releaseResources() override { ++log_.released; }
  void getNextAudioBlock(audio::AudioBufferView output) override {
    log_.denormalsFlushed = platform::AreDenormalsFlushed();
    // Writes to channel 0 alone, so the other channels show what the processor itself left in
    // them.
    for (std::uint64_t frame = 0; frame < output.GetNumFrames(); ++frame) {
      output.GetChannel(0)[frame] = kLevel;
    }
    if (const juce::MidiBuffer* midi = distributor_.GetCurrentBuffer()) {
      for (const auto event : *midi) {
        // fetch_add returns the count before the addition, so the frame is stored for the log's
        // first event only. Events at frames 0, 0 and 50 leave midiEvents at 3 and firstEventFrame
        // at 0.
        if (log_.midiEvents.fetch_add(1) == 0) log_.firstEventFrame = event.samplePosition;
      }
    }
    ++log_.blocks;
  }

  bool HasSamplerController() const override { return hasSampler; }
  void FlushSamplerControllerMain() override { log_.steps.push_back("SamplerController.Main"); }
  int GetPlayingSlice() const override { return playingSlice; }
  double GetPublishedPlayhead() const override { return playhead; }
  const data::CallerID& GetSamplerCallerID() const override { return caller; }
  void ReleaseHandedBackBuffers() override { log_.steps.push_back("handed-back buffers"); }
  void FlushMetronomeControllerMain() override { log_.steps.push_back("MetronomeController.Main"); }

  bool hasSampler = true;
  int playingSlice = -1;
  double playhead = 0.0;
  data::CallerID caller;

 private:
  FakeEngineLog& log_;
  const quillfin::engine::MidiDistributor& distributor_;
};

}  // namespace corvane::test
