#pragma once
// A host's play head for one block at a time: the test sets what the host reports (or leaves a
// field out, or gives no answer at all) before each block.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>

namespace corvane::test {

class ScriptedPlayHead : public juce::AudioPlayHead {
 public:
  juce::Optional<PositionInfo> getPosition() const override {
    if (!answers) return {};
    PositionInfo info;
    if (bpm) info.setBpm(*bpm);
    if (samples) info.setTimeInSamples(*samples);
    if (samples && sampleRate > 0.0)
      info.setTimeInSeconds(static_cast<double>(*samples) / sampleRate);
    info.setIsPlaying(playing);
    return info;
  }

  // A block of frames later, when playing.
  void Advance(std::int64_t frames) {
    if (playing && samples) *samples += frames;
  }

  bool answers = true;
  std::optional<double> bpm = 120.0;
  std::optional<std::int64_t> samples = 0;
  double sampleRate = 48000.0;
  bool playing = false;
};

}  // namespace corvane::test
