#pragma once
// The interface of in-place block processors on the audio thread: prepared on the message thread
// for the largest block and the sample rate, then run block by block without allocating.

#include <cstdint>

#include "corvane/audio/audio_buffer.h"

namespace corvane::audio {

class SignalProcessor {
 public:
  virtual ~SignalProcessor() = default;
  // Sizes every buffer for blocks of up to maxFrames frames at sampleRate Hz. May allocate.
  virtual void Prepare(std::uint64_t maxFrames, double sampleRate) = 0;
  // Processes the view's samples in place; a channel written with sound has its silent bit cleared.
  virtual void Process(AudioBufferView& view) = 0;
  // A view made for the call (a frame or channel range) whose silent mask nobody reads after.
  void Process(AudioBufferView&& view) { Process(view); }
  // Jumps to the targets from now on instead of gliding towards them (where a processor glides).
  virtual void DisableSlewing() {}
};

// Multiplies frames [first, first + count) of every channel by gain; a gain of exactly 1 leaves
// them untouched and exactly 0 writes zeros. The range is clipped to the view.
void ScaleFrames(const AudioBufferView& view, std::uint64_t first, std::uint64_t count,
                 double gain);

}  // namespace corvane::audio
