#pragma once
// The audio source a standard voice drives: the resampling source or the phase-vocoder source,
// chosen by the sample's pitch-shifting method. Audio thread only after Prepare.

#include <cstdint>
#include <memory>

#include "corvane/audio/audio_buffer.h"

namespace corvane::audio {

class AudioCacheSample;

// How a sample changes pitch and speed (the "PitchShiftingMethod" parameter).
enum class PitchShiftingMethod : std::int32_t {
  VORN = 0,                            // the phase vocoder: speed and key change independently
  RESAMPLER = 1,                       // resampling
  RESAMPLER_WITH_KEY_PRECENDENCE = 2,  // resampling with the speed held at 1: only the key changes
};

class VoiceAudioSource {
 public:
  virtual ~VoiceAudioSource() = default;
  // Sizes the source for blocks of up to maxFrames at the output sample rate. May allocate.
  virtual void Prepare(std::uint64_t maxFrames, double outputSampleRate) = 0;
  // Fills the view with the next frames.
  virtual void Render(const AudioBufferView& view) = 0;
  // Has no effect in either source.
  virtual void Flush() {}
  // The sample's cached audio, or none.
  virtual void SetSample(const std::shared_ptr<AudioCacheSample>& sample) = 0;
  virtual const std::shared_ptr<AudioCacheSample>& GetSample() const = 0;
  // Seconds into the sample.
  virtual void SetPosition(double seconds) = 0;
  virtual double GetPosition() const = 0;
  virtual void SetPitchRatio(double ratio) = 0;
  virtual double GetPitchRatio() const = 0;
  // Negative speeds play backwards.
  virtual void SetSpeed(double speed) = 0;
  virtual double GetSpeed() const = 0;
  virtual void SetRateMode(int mode) = 0;
  virtual int GetRateMode() const = 0;
  // Sample seconds consumed per output second.
  virtual double GetPlaybackRate() const = 0;
};

}  // namespace corvane::audio
