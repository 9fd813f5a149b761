/*
 * Adds a level and a filter to the standard sampler voice. The definition appends two parameters
 * to the standard set, and the voice extends its value list to match. Start takes both settings
 * from the sample at once, whereas SetParameter moves a sounding voice towards new ones. Render
 * then runs the standard output through the level ramp and the filter, in that order, so Prepare
 * must have given both the sample rate first.
 */
#include "corvane/engine/extended_voice.h"

#include <cmath>

namespace corvane::quillfin::engine {

using Kind = audio::SampleDefinition::ParameterKind;

ExtendedSampleDefinition::ExtendedSampleDefinition() {
  extended_ = {
      {GAIN_LEVEL, {"GainLevel", 0.0, Kind::SAMPLE_AND_VOICE}},
      {FILTER_FREQUENCY, {"FilterFrequency", kDefaultFilterFrequency, Kind::SAMPLE_AND_VOICE}},
  };
  AppendParameters(extended_);
}

const ExtendedSampleDefinition& GetExtendedSampleDefinition() {
  static const ExtendedSampleDefinition definition;
  return definition;
}

namespace {
// Built when the library loads, not on the audio thread's first use.
[[maybe_unused]] const ExtendedSampleDefinition& extendedDefinition = GetExtendedSampleDefinition();
}  // namespace

// 10^0.025 is about 1.0593, so the rate is about 1059 per second; going from -6 dB (gain 0.501) to
// 0 dB takes about 0.47 ms.
const double ExtendedVoice::kLevelRampRate = 1000.0 * std::pow(10.0, 0.025);

double ExtendedVoice::LevelToGain(double decibels) { return std::pow(10.0, decibels * 0.05); }

double ExtendedVoice::FrequencyToKnob(double hertz) {
  const double low = std::log10(audio::ComboFilter::kLowPassMinHz);
  const double high = std::log10(audio::ComboFilter::kLowPassMaxHz);
  return (std::log10(hertz) - low) / (high - low);
}

ExtendedVoice::ExtendedVoice() {
  const auto& parameters = GetExtendedSampleDefinition().GetParameters();
  // The base constructor has already filled the standard values, so the loop begins at the present
  // size and each value lands at its own parameter index.
  for (std::size_t i = parameterValues.size(); i < parameters.size(); ++i)
    parameterValues.push_back(static_cast<double>(static_cast<float>(parameters[i].defaultValue)));
}

void ExtendedVoice::Start(const std::shared_ptr<audio::Sample>& sample, int note, double velocity) {
  StandardVoice::Start(sample, note, velocity);
  const std::vector<double>* values = sample ? &sample->values : nullptr;
  // A sample's value list may end before the added parameters: with 25 values, index 25 is absent
  // and the level falls back to 0 dB, a gain of 1.
  const double level = values != nullptr && values->size() > ExtendedSampleDefinition::GAIN_LEVEL
                           ? (*values)[ExtendedSampleDefinition::GAIN_LEVEL]
                           : 0.0;
  const double frequency =
      values != nullptr && values->size() > ExtendedSampleDefinition::FILTER_FREQUENCY
          ? (*values)[ExtendedSampleDefinition::FILTER_FREQUENCY]
          : 0.0;
  const double gain = LevelToGain(level);
  // End and current gain are set alike so that a reused voice does not slide from its previous
  // note's level.
  levelRamp_.Stop();
  levelRamp_.SetEndGain(gain);
  levelRamp_.SetCurrentGain(gain);
  filter_.SetTargetKnob(FrequencyToKnob(frequency));
  filter_.Reset();
}

void ExtendedVoice::SetParameter(std::uint32_t index, double value) {
  switch (index) {
    case ExtendedSampleDefinition::GAIN_LEVEL:
      parameterValues[index] = value;
      levelRamp_.Stop();
      // Starting from the current gain lets a change that arrives in mid-ramp carry on without a
      // jump.
      levelRamp_.StartByRate(kLevelRampRate, levelRamp_.GetCurrentGain(), LevelToGain(value));
      break;
    case ExtendedSampleDefinition::FILTER_FREQUENCY:
      parameterValues[index] = value;
      filter_.SetTargetKnob(FrequencyToKnob(value));
      break;
    default:
      StandardVoice::SetParameter(index, value);
      // Standard indices leave here, so the listener call below covers just the two added
      // parameters.
      return;
  }
  if (listener != nullptr) listener->OnParameterChanged(voiceId, index, value);
}

void ExtendedVoice::Prepare(std::uint64_t maxFrames, double sampleRate) {
  StandardVoice::Prepare(maxFrames, sampleRate);
  levelRamp_.SetSampleRate(sampleRate);
  levelRamp_.Stop();
  filter_.Prepare(maxFrames, sampleRate);
}

void ExtendedVoice::Render(audio::AudioBufferView& view) {
  StandardVoice::Render(view);
  levelRamp_.Apply(view, 0, view.GetNumFrames());
  filter_.Process(view);
}

void ExtendedVoice::Reset() {
  StandardVoice::Reset();
  levelRamp_.Stop();
  filter_.DisableSlewing();
}

}  // namespace corvane::quillfin::engine
