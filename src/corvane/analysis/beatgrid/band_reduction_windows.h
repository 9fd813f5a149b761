#pragma once
// The 24 triangular critical-band windows (Bark bands centred from 50 Hz to 13.5 kHz) that reduce
// a spectrum to the beat analysis' band energies, and the log band values of one frame.

#include <array>
#include <cstdint>
#include <vector>

#include "corvane/analysis/fft_results.h"

namespace corvane::analysis {

// Weights over the bins first, first + 1, …, summing to 1.
struct BandWindow {
  std::int32_t first = 1;
  std::vector<float> weights;
};

// The window rising from `lower` to `centre` and falling to `upper` (Hz) over the bins of an FFT of
// size fftSize at sampleRate.
BandWindow MakeTriangularBandWindow(double fftSize, double sampleRate, double lower, double centre,
                                    double upper);

class BandReductionWindows {
 public:
  static constexpr std::size_t kBands = 24;

  // Logs a WARNING on "Analysis" when the top band does not fit below Nyquist; built all the same.
  BandReductionWindows(double fftSize, double sampleRate);

  const std::array<BandWindow, kBands>& windows() const { return windows_; }
  std::size_t bins() const { return bins_; }  // N/2 + 1

  // The 24 log band values of one frame: ln(1 + 100 × Σ weight × power) / ln 101 per band, the
  // powers of the spectrum's N/2 + 1 bins left in `power` (room for bins() floats).
  void LogBandValues(const fft_results& spectrum, float* power, float* values) const;

 private:
  std::array<BandWindow, kBands> windows_;
  std::size_t bins_;
};

}  // namespace corvane::analysis
