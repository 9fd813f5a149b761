#pragma once
// Interpolates stereo input at arbitrary fractional positions with a 20-tap windowed-sinc kernel
// whose cut-off follows the mean step between the positions, so that reading faster than the
// input rate is low-passed. The sinc and window tables are built once at load and shared.
//
// An output frame at position p is centred on input frame p − 1: its taps are the frames
// floor(p) − 10 … floor(p) + 9, which must all exist in the input block.

#include <cstddef>
#include <cstdint>

#include "corvane/audio/audio_buffer.h"

namespace corvane::audio {

class Resampler {
 public:
  static constexpr std::size_t kTableSize = 4102;
  // Table entries per input frame of tap distance, and the kernel's half-width in frames.
  static constexpr int kEntriesPerFrame = 410;
  static constexpr int kHalfWidth = 10;
  static constexpr int kTaps = 2 * kHalfWidth;

  // sin(x) / x at x = i · π / 4100 · 10 (1 at entry 0): a zero crossing every 410 entries.
  static const float* SincTable();
  // (cos(i · π / 4100) + 1) / 2: from 1 at entry 0 to 0 at entry 4100.
  static const float* WindowTable();

  // The cut-off as a fraction of the input Nyquist frequency, in steps of 1/410, for output
  // frames whose positions step by |step| on average: floor(max(0, b − 0.03) · 410) / 410 with
  // b = 1 below a step of 1, else 1 / step.
  static double CutOff(double step);
  // The cut-off for n positions: their mean step when n > 1, else singleFrameStep.
  static double CutOff(const double* positions, std::size_t n, double singleFrameStep);

  // Writes output's frames from input at the given positions (one per output frame, indices into
  // the input block). Both views must be stereo; otherwise an error is logged and nothing is
  // written. A single output frame has no step of its own: singleFrameStep is used for its
  // cut-off. A frame whose taps would reach outside the input block is written as silence.
  static void Process(const AudioBufferView& input, const AudioBufferView& output,
                      const double* positions, double singleFrameStep = 1.0);
};

}  // namespace corvane::audio
