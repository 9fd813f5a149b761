#pragma once
// What the numbered voice parameters of a sample are: each has a name, a default and a kind that
// decides whether a change is kept in the sample, passed to the voices playing it, or both.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvane::audio {

class SampleDefinition {
 public:
  enum class ParameterKind : std::int32_t {
    VOICE_ONLY = 0,        // applied to the voices playing the sample, not stored
    SAMPLE_ONLY = 1,       // stored; only voices started afterwards see it
    SAMPLE_AND_VOICE = 2,  // stored and applied to the voices playing the sample
    REPORTED = 3,          // written by voices to report their state; neither stored nor applied
  };

  struct ParameterInfo {
    std::string name;
    double defaultValue;
    ParameterKind kind;
  };

  virtual ~SampleDefinition() = default;

  // A parameter's id is its position in this list.
  const std::vector<ParameterInfo>& GetParameters() const { return parameters_; }
  std::size_t GetNumParameters() const { return parameters_.size(); }

 protected:
  std::vector<ParameterInfo> parameters_;
};

// The 25 parameters every sample has.
class StandardSampleDefinition : public SampleDefinition {
 public:
  enum Parameter : std::uint32_t {
    MINIMUM_ATTACK = 0,
    MINIMUM_RELEASE = 1,
    START_POSITION = 2,
    END_POSITION = 3,
    SEEK_POSITION = 4,
    PITCH_SEMITONE_OFFSET = 5,
    PLAYBACK_SPEED = 6,
    PITCH_SHIFTING_METHOD = 7,
    LOOP_START_POSITION = 8,
    LOOP_END_POSITION = 9,
    LOOP_CROSSFADE = 10,
    LOOP_CROSSFADE_TYPE = 11,
    ATTACK = 12,
    DECAY = 13,
    SUSTAIN = 14,
    RELEASE = 15,
    ADSR_ON = 16,
    FADE_IN = 17,
    FADE_OUT = 18,
    GAIN = 19,
    REVERSE = 20,
    IGNORE_NOTE_OFF = 21,
    PLAYHEAD_POSITION = 22,
    SAMPLE_ID = 23,
    LAST_PLAYING_VOICE_ID = 24,
    NUM_STANDARD_PARAMETERS = 25,
  };

  StandardSampleDefinition();

  const std::map<Parameter, ParameterInfo>& GetStandardParameters() const { return standard_; }

 protected:
  // For a derived definition: appends its own parameters after the standard ones, in id order.
  // Their ids must follow on from NUM_STANDARD_PARAMETERS without gaps.
  void AppendParameters(const std::map<std::uint32_t, ParameterInfo>& parameters);

 private:
  std::map<Parameter, ParameterInfo> standard_;
};

// The process-wide standard definition, built when the library loads; voices take their number of
// parameters and their initial values from it.
const StandardSampleDefinition& GetDefaultSampleDefinition();

}  // namespace corvane::audio
