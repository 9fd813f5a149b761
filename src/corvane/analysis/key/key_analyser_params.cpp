/*
 * Derives the FFT order from the sample rate, and from it the hop, the FFT size and the
 * chromagram.
 */
#include "corvane/analysis/key/key_analyser_params.h"

#include <cmath>

namespace corvane::analysis {
namespace {

// At 44100 Hz the logarithm is 15.43, so the order truncates to 14: 16384 points.
std::uint32_t OrderFor(std::uint32_t sampleRate) {
  const double order = std::log2(static_cast<double>(sampleRate)) - 1.0;
  return order > 0.0 ? static_cast<std::uint32_t>(order) : 0;
}

}  // namespace

// order must stay declared ahead of the members whose initialisers read it.
KeyAnalyserParams::KeyAnalyserParams(std::uint32_t sampleRate_)
    : sampleRate(sampleRate_),
      order(OrderFor(sampleRate_)),
      hop(static_cast<std::uint32_t>(static_cast<float>(std::uint64_t{1} << order) * kHopFraction)),
      fftSize(std::uint64_t{1} << order),
      chromagram(kOctaves, kReferenceOffset, fftSize, sampleRate) {}

}  // namespace corvane::analysis
