#pragma once
// A playable piece of audio with the settings the sampler uses to choose it for a note and a
// voice uses to play it: numbered parameter values described by its definition, and plain fields.
// Built on the message thread, handed to the audio thread as a shared pointer; from then on only
// the audio thread changes it.

#include <cstdint>
#include <vector>

#include "corvane/audio/sampler/sample_definition.h"

namespace corvane::audio {

// Which samples the sampler chooses for a note: ALWAYS and PEDAL_UP alike, never the others.
enum class PlayMode : std::int32_t {
  ALWAYS = 0,
  PEDAL_UP = 1,
  PEDAL_DOWN = 2,
  NEVER = 3,
};

// The channels of the sampler's output that a voice playing a sample writes to (known to the
// sampler as Sampler::OutputChannels).
struct OutputChannels {
  std::int32_t firstChannel = 0;
  std::int32_t numChannels = 2;
};

class Sample {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void OnParameterChanged(std::int32_t sampleId, std::uint32_t index, double value) = 0;
  };

  // The definition is not owned and must outlive the sample.
  explicit Sample(const SampleDefinition& definition);
  virtual ~Sample() = default;
  Sample(const Sample&) = delete;
  Sample& operator=(const Sample&) = delete;

  // Length of the audio in frames, its sample rate in Hz and its duration in seconds.
  virtual std::int64_t GetNumFrames() const = 0;
  virtual double GetSampleRate() const = 0;
  virtual double GetDuration() const = 0;

  // Stores the value and tells the listener, when the index is one of the definition's; an index
  // beyond them changes nothing.
  void SetParameter(std::uint32_t index, double value);

  const SampleDefinition& GetDefinition() const { return *definition_; }

  // One value per parameter of the definition, in id order, the defaults at first.
  std::vector<double> values;
  // Assigned by the owner; the sampler keys samples by it.
  std::int32_t id = -1;
  std::uint16_t nominalNote = 60;
  // When false, starting the sample first fades out the voices already playing it.
  bool polyphonic = true;
  // The tempo sync flag handed to voices.
  bool sync = false;
  // Inclusive trigger note and velocity ranges.
  std::uint16_t lowNote = 0;
  std::uint16_t highNote = 127;
  std::uint16_t lowVelocity = 0;
  std::uint16_t highVelocity = 127;
  PlayMode playMode = PlayMode::ALWAYS;
  OutputChannels outputChannels;
  // The velocity-gain reference: a voice started at velocity v plays at gain v² / divisor when the
  // divisor is above 0, else at gain 1.
  double velocityDivisor = 0.0;
  // Not owned.
  Listener* listener = nullptr;

 private:
  const SampleDefinition* definition_;
};

}  // namespace corvane::audio
