#pragma once
// The pads' sample definition and voice: the standard ones with two more sound controls, a level
// in decibels ("GainLevel", ramped when it changes under a sounding voice) and the one-knob
// low-pass/high-pass filter ("FilterFrequency", the low-pass frequency its knob stands for).

#include <cstdint>
#include <memory>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/sampler/sample_definition.h"
#include "corvane/audio/sampler/standard_voice.h"
#include "corvane/audio/signal/combo_filter.h"
#include "corvane/audio/signal/gain_ramp.h"

namespace corvane::quillfin::engine {

class ExtendedSampleDefinition : public audio::StandardSampleDefinition {
 public:
  enum Parameter : std::uint32_t {
    GAIN_LEVEL = 25,        // decibels, 0 by default
    FILTER_FREQUENCY = 26,  // hertz, 1166.19 (the filter's neutral middle) by default
    NUM_EXTENDED_PARAMETERS = 27,
  };
  static constexpr double kDefaultFilterFrequency = 1166.19;

  ExtendedSampleDefinition();
  ~ExtendedSampleDefinition() override = default;

  const std::map<std::uint32_t, ParameterInfo>& GetExtendedParameters() const { return extended_; }

 private:
  std::map<std::uint32_t, ParameterInfo> extended_;
};

// The process-wide definition of the plug-in's samples, built when the library loads.
const ExtendedSampleDefinition& GetExtendedSampleDefinition();

class ExtendedVoice : public audio::StandardVoice {
 public:
  // Gain units per second at which a level change moves (a change of 1 takes about 0.94 ms).
  static const double kLevelRampRate;

  // The voice's parameter values run to the extended definition's, the added ones at their
  // defaults rounded through single precision.
  ExtendedVoice();
  ~ExtendedVoice() override = default;

  // The standard start, then the sample's level at once and the filter jumped to its frequency.
  void Start(const std::shared_ptr<audio::Sample>& sample, int note, double velocity) override;
  // "GainLevel" ramps from the present gain; "FilterFrequency" moves the filter by its smoothing.
  void SetParameter(std::uint32_t index, double value) override;
  void Prepare(std::uint64_t maxFrames, double sampleRate) override;
  // The standard render (or silence once stopped), then the level and the filter over the whole
  // block, so that the filter's tail dies away after the voice has ended.
  void Render(audio::AudioBufferView& view) override;
  void Reset() override;

  // 10^(dB × 0.05).
  static double LevelToGain(double decibels);
  // Where a low-pass frequency lies between the filter's 80 Hz and 17 kHz on a logarithmic scale:
  // 80 Hz 0, 1166.19 Hz 0.5, 17 kHz 1; not clamped.
  static double FrequencyToKnob(double hertz);

  const audio::GainRamp& GetLevelRamp() const { return levelRamp_; }
  const audio::ComboFilter& GetFilter() const { return filter_; }

 private:
  audio::ComboFilter filter_;
  audio::GainRamp levelRamp_;
};

}  // namespace corvane::quillfin::engine
