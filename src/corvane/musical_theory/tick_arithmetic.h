#pragma once
// Tick arithmetic that stays defined for any value a stored map may hold: sums saturate instead of
// overflowing, and doubles become ticks without undefined conversions.

#include <cmath>
#include <cstdint>
#include <limits>

namespace corvane::musical_theory::internal {

constexpr std::int64_t kMaxTick = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinTick = std::numeric_limits<std::int64_t>::min();

inline std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMaxTick : kMinTick;
  return sum;
}

inline std::int64_t SaturatingSubtract(std::int64_t a, std::int64_t b) {
  std::int64_t difference;
  if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? kMaxTick : kMinTick;
  return difference;
}

// A whole-numbered double as a tick: NaN gives 0, values beyond the range its nearest end.
inline std::int64_t ToTick(double whole) {
  if (std::isnan(whole)) return 0;
  if (whole >= 9223372036854775808.0) return kMaxTick;
  if (whole < -9223372036854775808.0) return kMinTick;
  return static_cast<std::int64_t>(whole);
}

// TicksToSeconds at a tempo and beat already known to be positive, without the message about a
// beat that ticks cannot represent; the same arithmetic, so the same result.
inline double TicksToSecondsUnchecked(std::int64_t ticks, double bpm, double beatNoteValue) {
  return 60.0 / bpm / (beatNoteValue * 3840.0) * static_cast<double>(ticks);
}

}  // namespace corvane::musical_theory::internal
