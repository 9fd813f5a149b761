/*
 * Checks a time signature and derives its bar length in ticks, with IsValid deciding both what the
 * constructor logs and whether a length is computed.
 */
#include "corvane/musical_theory/time_signature.h"

#include "corvane/log/log.h"

namespace corvane::musical_theory {

TimeSignature::TimeSignature(std::uint8_t num, std::uint8_t den)
    : numerator(num), denominator(den) {
  if (!IsValid()) {
    CORVANE_LOG(ERROR, log::MusicalTheory)
        << "Invalid time signature was created: " << static_cast<unsigned>(numerator) << " "
        << static_cast<unsigned>(denominator);
  }
}

// Zero needs its own test because it would pass the bit test; 6 & 5 leaves 4 and fails, 8 & 7
// leaves 0.
bool TimeSignature::IsValid() const {
  // A power of two that divides 3840 = 2^8 * 15 is at most 128 (one byte holds no 256).
  return numerator != 0 && denominator != 0 && (denominator & (denominator - 1)) == 0;
}

std::uint64_t TimeSignature::GetBarLengthInTicks() const {
  if (!IsValid()) {
    CORVANE_LOG(ERROR, log::MusicalTheory)
        << "Bar length will be queried for a valid time signature.";
    return 0;
  }
  // The division is exact for a valid denominator: 6/8 gives 480 * 6 = 2880.
  return static_cast<std::uint64_t>(kTicksPerWholeNote / denominator) * numerator;
}

}  // namespace corvane::musical_theory
