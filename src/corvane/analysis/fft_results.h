#pragma once
// One spectrum of a frame of N samples: N/2 + 1 bins, bin k at k × sample rate / N.

#include <cstdint>
#include <vector>

namespace corvane::analysis {

struct fft_results {
  explicit fft_results(std::uint32_t bins = 0) : real(bins, 0.0f), imag(bins, 0.0f) {}

  std::vector<float> real;
  std::vector<float> imag;
};

}  // namespace corvane::analysis
