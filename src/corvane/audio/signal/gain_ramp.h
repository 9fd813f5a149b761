#pragma once
// A gain that moves linearly from one value to another, over a duration or at a rate, applied to
// ranges of frames: the click-free fades of voices, the sampler and the engine.

#include <cstdint>

#include "corvane/audio/audio_buffer.h"

namespace corvane::audio {

class GainRamp {
 public:
  // Ramps from `from` to `to` over duration seconds. Refused (logged) for a duration that is not
  // positive and while another ramp runs.
  void StartByDuration(double duration, double from, double to);
  // Ramps from `from` to `to` at rate gain units per second. Refused (logged) for a rate that is
  // not positive and while another ramp runs.
  void StartByRate(double rate, double from, double to);
  // Applies the ramp to frames [first, first + count) of every channel; once it ends, or while none
  // runs, the frames are scaled by the end gain. The ramp runs from its start gain on its first
  // frame to its last gain on its last frame, and each frame's gain follows from where it lies in
  // the ramp alone: the same frames get the same gains however the calls cut them.
  void Apply(const AudioBufferView& view, std::uint64_t first, std::uint64_t count);

  void SetSampleRate(double sampleRate) { sampleRate_ = sampleRate; }
  double GetSampleRate() const { return sampleRate_; }
  bool IsRunning() const { return running_; }
  // Ends a running ramp where it is, so that a new one can start from the current gain.
  void Stop() { running_ = false; }
  // A jump without ramp: the owner sets the gains directly. The current gain is the one the next
  // ramped frame gets.
  void SetEndGain(double gain) { endGain_ = gain; }
  void SetCurrentGain(double gain) { currentGain_ = gain; }

  double GetStartGain() const { return startGain_; }
  double GetEndGain() const { return endGain_; }
  double GetCurrentGain() const { return currentGain_; }
  double GetLength() const { return length_; }
  double GetStep() const { return step_; }
  std::int64_t GetFramesLeft() const { return framesLeft_; }

 private:
  void Start(double from, double to);
  // The gain of the ramp's frame `index` (0 = its first frame).
  double GainAt(std::int64_t index) const;

  double sampleRate_ = 44100.0;
  bool running_ = false;
  double startGain_ = 1.0;
  double endGain_ = 1.0;
  double currentGain_ = 1.0;
  double length_ = 0.0;
  double step_ = 0.0;
  std::int64_t framesLeft_ = 0;
  std::int64_t framesTotal_ = 0;
  std::int64_t framesDone_ = 0;
  double lastGain_ = 1.0;  // the gain of the ramp's last frame (single precision)
  double slope_ = 0.0;     // the gain change from one ramped frame to the next
};

}  // namespace corvane::audio
