#pragma once
// The one-knob filter of every pad and of the source song: at knob 0.5 it is transparent, below it
// a low-pass filter closes towards 80 Hz, above it a high-pass filter opens towards 17 kHz. The
// knob and the dry/wet mixes glide at 50 per second, and crossing 0.5 crossfades from the side
// being left over 5 ms.

#include <cstdint>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/signal/biquad_filter.h"
#include "corvane/audio/signal/signal_processor.h"

namespace corvane::audio {

class ComboFilter : public SignalProcessor {
 public:
  struct Settings {
    double highPassQ;
    double highPassFrequency;
    double highPassMix;
    double lowPassQ;
    double lowPassFrequency;
    double lowPassMix;
  };

  static constexpr double kLowPassMinHz = 80.0;
  static constexpr double kLowPassMaxHz = 17000.0;
  static constexpr double kHighPassMinHz = 60.0;
  static constexpr double kHighPassMaxHz = 17000.0;
  static constexpr double kQHigh = static_cast<double>(1.38f);
  static constexpr double kQLow = static_cast<double>(0.4f);
  static constexpr double kSlewPerSecond = 50.0;
  static constexpr double kCrossfadeSeconds = 0.005;
  static constexpr std::uint64_t kChannels = 2;

  ComboFilter();

  void Prepare(std::uint64_t maxFrames, double sampleRate) override;
  // Filters up to two channels in place; longer blocks than prepared are taken in pieces.
  using SignalProcessor::Process;
  void Process(AudioBufferView& view) override;
  // From now on the mixes jump to their targets.
  void DisableSlewing() override { slewing_ = false; }
  // Jumps the knob to its target and clears the filters' state (a voice starting).
  void Reset();

  void SetTargetKnob(double knob) { targetKnob_ = knob; }
  double GetTargetKnob() const { return targetKnob_; }
  double GetCurrentKnob() const { return currentKnob_; }
  bool IsCrossfading() const { return crossfadePosition_ < crossfadeLength_; }
  std::uint64_t GetCrossfadeLength() const { return crossfadeLength_; }
  std::uint64_t GetCrossfadePosition() const { return crossfadePosition_; }

  // The settings for a knob, starting from the filters' present values.
  Settings ComputeSettings(double knob) const;
  // The knob moved from `from` towards the target by at most the slew of `frames` frames.
  double StepKnob(double from, std::uint64_t frames) const;

  const BiquadFilter& GetLowPass() const { return lowPass_; }
  const BiquadFilter& GetHighPass() const { return highPass_; }

 private:
  // False when the piece was left untouched (knob at rest on 0.5).
  bool ProcessPiece(AudioBufferView view);
  void SetTargets(const Settings& settings);
  Settings PresentSettings() const;

  double sampleRate_ = 0.0;
  double currentKnob_ = 0.5;
  double targetKnob_ = 0.5;
  bool slewing_ = false;
  bool mixesMoving_ = false;
  Settings settings_{};
  int leavingSide_ = 1;  // 1 low-pass, 0 high-pass
  BiquadFilter lowPass_;
  BiquadFilter highPass_;
  AudioBuffer leaving_;  // the block as the side being left filters it, during a crossfade
  std::uint64_t maxFrames_ = 0;
  std::uint64_t crossfadeLength_ = 0;
  std::uint64_t crossfadePosition_ = 0;
  bool prepared_ = false;
};

}  // namespace corvane::audio
