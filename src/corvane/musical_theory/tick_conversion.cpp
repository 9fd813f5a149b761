/*
 * Converts between seconds, ticks and beat note values at one fixed tempo, keeping no state
 * between calls. TickLengthInSeconds holds the formula: SecondsToTicks divides by its result and
 * TicksToSeconds multiplies by it. Both check tempo and beat themselves first, so a bad value is
 * logged under the name of the function that was called.
 */
#include "corvane/musical_theory/tick_conversion.h"

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

#include "corvane/log/log.h"
#include "corvane/musical_theory/tick_arithmetic.h"

namespace corvane::musical_theory {
namespace {

constexpr double kTicksPerWholeNote = 3840.0;
// A tick count this little below a whole number is taken as that number.
constexpr double kWholeTickTolerance = 0.000001;

// "%f" form (six digits after the point) whatever the process locale.
std::string FixedSixDigits(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(6) << value;
  return out.str();
}

}  // namespace

// The negated comparison turns away NaN as well as zero and negatives. A quarter note gives 0.25 *
// 3840 = 960.
std::uint64_t BeatToTicks(double beatNoteValue) {
  if (!(beatNoteValue > 0.0)) {
    CORVANE_LOG(ERROR, log::MusicalTheory) << "BeatToTicks: Beat note value must be positive.";
    return 0;
  }
  const double ticks = std::trunc(beatNoteValue * kTicksPerWholeNote);
  // 2^64 is the first double past the result type; converting it, or infinity, would be undefined,
  // so such values give the maximum.
  if (!(ticks < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ticks);
}

double TickLengthInSeconds(double bpm, double beatNoteValue) {
  if (!(bpm > 0.0)) {
    CORVANE_LOG(ERROR, log::MusicalTheory) << "TickLengthInSeconds: Tempo must be positive.";
    return 0.0;
  }
  if (!(beatNoteValue > 0.0)) {
    CORVANE_LOG(ERROR, log::MusicalTheory)
        << "TickLengthInSeconds: Beat note value must be positive.";
    return 0.0;
  }
  const double beatTicks = beatNoteValue * kTicksPerWholeNote;
  double whole;
  // A fractional beat, such as 0.0001 * 3840 = 0.384 ticks, is only logged; the length returned
  // still uses the unrounded count.
  if (std::modf(beatTicks, &whole) != 0.0) {
    CORVANE_LOG(ERROR, log::MusicalTheory)
        << "TickLengthInSeconds: Tick rate cannot represent beat value of "
        << FixedSixDigits(beatNoteValue) << " note.";
  }
  return 60.0 / bpm / beatTicks;
}

std::int64_t SecondsToTicks(double seconds, double bpm, double beatNoteValue) {
  if (!(bpm > 0.0)) {
    CORVANE_LOG(ERROR, log::MusicalTheory) << "SecondsToTicks: Tempo must be positive.";
    return 0;
  }
  if (!(beatNoteValue > 0.0)) {
    CORVANE_LOG(ERROR, log::MusicalTheory) << "SecondsToTicks: Beat note value must be positive.";
    return 0;
  }
  // The checks above keep the 0.0 returned for bad input from becoming the divisor.
  const double t = seconds / TickLengthInSeconds(bpm, beatNoteValue);
  const double r = std::round(t);  // halves away from zero
  // Division can land just under a whole tick: 959.9999995 gives 960, while 959.9 gives 959. Where
  // rounding went down, r already equals the floor.
  return internal::ToTick(r - t <= kWholeTickTolerance ? r : std::floor(t));
}

double TicksToSeconds(std::int64_t ticks, double bpm, double beatNoteValue) {
  if (!(bpm > 0.0)) {
    CORVANE_LOG(ERROR, log::MusicalTheory) << "TicksToSeconds: Tempo will be positive.";
    return 0.0;
  }
  if (!(beatNoteValue > 0.0)) {
    CORVANE_LOG(ERROR, log::MusicalTheory) << "TicksToSeconds: Beat note value will be positive.";
    return 0.0;
  }
  return TickLengthInSeconds(bpm, beatNoteValue) * static_cast<double>(ticks);
}

}  // namespace corvane::musical_theory
