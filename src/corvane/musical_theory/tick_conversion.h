#pragma once
// Conversions between seconds, ticks and beat note values at one constant tempo. A note value is a
// fraction of a whole note (0.25 a quarter); a beat lasts one beat note value.

#include <cstdint>

namespace corvane::musical_theory {

// beatNoteValue * 3840, cut toward zero; 0 (logged) for a value not above 0.
std::uint64_t BeatToTicks(double beatNoteValue);

// 60 / bpm / (beatNoteValue * 3840); 0 (logged) for a tempo or beat not above 0.
double TickLengthInSeconds(double bpm, double beatNoteValue);

// The tick at a time: seconds / tick length rounded down, except that a value at most 0.000001
// below a whole number counts as that number. 0 (logged) for a tempo or beat not above 0.
std::int64_t SecondsToTicks(double seconds, double bpm, double beatNoteValue);

// Tick length * ticks; 0 (logged) for a tempo or beat not above 0.
double TicksToSeconds(std::int64_t ticks, double bpm, double beatNoteValue);

}  // namespace corvane::musical_theory
