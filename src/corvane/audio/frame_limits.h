#pragma once
// Where outside numbers (sample parameters, seeks, loop points, gains) enter the audio code they
// are limited, so that every value a double can hold (±1e300, infinities, not-a-number) becomes
// one whose conversions, sums and differences stay in range: positions to ±2^53 frames, which
// doubles still hold to the frame and two of which add up within 64 bits, and gains to ±1000
// (+60 dB), so that audio stays finite.

#include <cmath>
#include <cstdint>

namespace corvane::audio {

constexpr std::int64_t kMaxFrames = std::int64_t{1} << 53;
// Positions in seconds: ±kMaxFrames frames at the highest rate the system plays (1 MHz).
constexpr double kMaxSeconds = static_cast<double>(kMaxFrames) / 1e6;
constexpr double kMaxGain = 1000.0;

// trunc(frames) limited to ±kMaxFrames; not-a-number gives 0.
inline std::int64_t TruncateFrames(double frames) {
  if (std::isnan(frames)) return 0;
  constexpr auto kLimit = static_cast<double>(kMaxFrames);
  if (frames >= kLimit) return kMaxFrames;
  if (frames <= -kLimit) return -kMaxFrames;
  return static_cast<std::int64_t>(frames);
}

// Seconds limited to ±kMaxSeconds; not-a-number gives 0.
inline double LimitSeconds(double seconds) {
  if (std::isnan(seconds)) return 0.0;
  return std::fmax(-kMaxSeconds, std::fmin(kMaxSeconds, seconds));
}

// A gain limited to ±kMaxGain; not-a-number gives 0 (silence).
inline double LimitGain(double gain) {
  if (std::isnan(gain)) return 0.0;
  return std::fmax(-kMaxGain, std::fmin(kMaxGain, gain));
}

}  // namespace corvane::audio
