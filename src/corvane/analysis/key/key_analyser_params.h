#pragma once
// The settings of the key analysis at one sample rate: the frame size and hop of its spectra and
// the chromagram that collects them.

#include <cstdint>

#include "corvane/analysis/key/chromagram.h"

namespace corvane::analysis {

struct KeyAnalyserParams {
  static constexpr float kHopFraction = 0.25f;
  static constexpr std::uint32_t kOctaves = 6;
  // Semitones from A0 (27.5 Hz) up to the chromagram's first bin, C1.
  static constexpr std::uint32_t kReferenceOffset = 3;
  static constexpr std::uint32_t kInitialMonoCapacity = 96000;

  // Meant for the rates the analyser accepts (3000 Hz and above).
  explicit KeyAnalyserParams(std::uint32_t sampleRate);

  std::uint32_t sampleRate;
  // FFT size = 2^order: the largest power of two at most a quarter to a half of the rate, so a
  // frame lasts between a quarter and half a second whatever the rate.
  std::uint32_t order;
  std::uint32_t hop;
  std::uint64_t fftSize;
  Chromagram chromagram;
};

}  // namespace corvane::analysis
