#pragma once
// A time signature: beats per bar and the note value of one beat, as two unsigned bytes.

#include <cstdint>

namespace corvane::musical_theory {

// Musical time is counted in ticks: 960 to a quarter note, 3840 to a whole note.
constexpr std::int64_t kTicksPerQuarterNote = 960;
constexpr std::int64_t kTicksPerWholeNote = 3840;

struct TimeSignature {
  constexpr TimeSignature() = default;  // 4/4
  // Stores both bytes; an invalid pair is kept all the same and logged.
  TimeSignature(std::uint8_t numerator, std::uint8_t denominator);

  // Both non-zero, and the denominator one of 1, 2, 4, ... 128 (a power of two dividing 3840).
  bool IsValid() const;
  // 3840 / denominator * numerator; 0 (logged) for an invalid signature.
  std::uint64_t GetBarLengthInTicks() const;

  bool operator==(const TimeSignature& other) const {
    return numerator == other.numerator && denominator == other.denominator;
  }
  bool operator!=(const TimeSignature& other) const { return !(*this == other); }

  std::uint8_t numerator = 4;    // beats per bar
  std::uint8_t denominator = 4;  // note value of one beat: 4 is a quarter
};

// 4/4: the time signature wherever none is given.
inline constexpr TimeSignature DefaultTimeSignature{};

}  // namespace corvane::musical_theory
