#pragma once
// Buffers of test signals for the signal-processor tests.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "corvane/audio/audio_buffer.h"

namespace corvane::audio::test {

// A buffer of channels × frames filled with seeded white noise of the given peak.
inline AudioBuffer Noise(std::uint64_t channels, std::uint64_t frames, float peak,
                         unsigned seed = 7) {
  AudioBuffer buffer(channels, frames);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-peak, peak);
  for (std::uint64_t c = 0; c < channels; ++c)
    for (std::uint64_t i = 0; i < frames; ++i) buffer.GetChannel(c)[i] = value(random);
  return buffer;
}

inline AudioBuffer Filled(std::uint64_t channels, std::uint64_t frames, float value) {
  AudioBuffer buffer(channels, frames);
  for (std::uint64_t c = 0; c < channels; ++c)
    for (std::uint64_t i = 0; i < frames; ++i) buffer.GetChannel(c)[i] = value;
  return buffer;
}

inline std::vector<float> Channel(const AudioBuffer& buffer, std::uint64_t channel) {
  const float* p = buffer.GetChannel(channel);
  return std::vector<float>(p, p + buffer.GetNumFrames());
}

inline bool BitEqual(const AudioBuffer& a, const AudioBuffer& b) {
  if (a.GetNumChannels() != b.GetNumChannels() || a.GetNumFrames() != b.GetNumFrames())
    return false;
  for (std::uint64_t c = 0; c < a.GetNumChannels(); ++c)
    if (std::memcmp(a.GetChannel(c), b.GetChannel(c), a.GetNumFrames() * sizeof(float)) != 0)
      return false;
  return true;
}

inline AudioBuffer Copy(const AudioBuffer& source) {
  AudioBuffer copy(source.GetNumChannels(), source.GetNumFrames());
  for (std::uint64_t c = 0; c < source.GetNumChannels(); ++c)
    std::memcpy(copy.GetChannel(c), source.GetChannel(c), source.GetNumFrames() * sizeof(float));
  return copy;
}

}  // namespace corvane::audio::test

namespace corvane::audio::test {

struct Biquad {
  double b0, b1, b2, a1, a2;  // divided by a0
};

// The cookbook's low-pass and high-pass, computed here for the reference.
inline Biquad CookbookPass(bool highPass, double hz, double q, double rate) {
  const double w = 2.0 * 3.14159265358979323846 * hz / rate;
  const double alpha = std::sin(w) / (2.0 * q);
  const double c = std::cos(w);
  const double a0 = 1.0 + alpha;
  const double b0 = highPass ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0;
  const double b1 = highPass ? -(1.0 + c) : 1.0 - c;
  return Biquad{b0 / a0, b1 / a0, b0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
}

// The filter run in double precision over `sections` sections in series, each mixed and rounded
// to float before the next.
inline std::vector<float> ReferenceFilter(const Biquad& k, std::vector<float> x, int sections,
                                          double mix = 1.0) {
  for (int s = 0; s < sections; ++s) {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float& sample : x) {
      const double in = sample;
      const double y = k.b0 * in + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
      sample = static_cast<float>(mix == 1.0 ? y : in + (y - in) * mix);
      x2 = x1;
      x1 = in;
      y2 = y1;
      y1 = y;
    }
  }
  return x;
}

}  // namespace corvane::audio::test
