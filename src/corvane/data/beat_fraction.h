#pragma once
// The slicer's slice length as a fraction of beats, held by a typed value as its code 0..8 and
// travelling as the decimal text of that code.

#include <cstdint>

namespace corvane::data {

enum class BeatFraction : std::int32_t {
  SIXTEENTH_BEAT = 0,  // "1/16 Beat"
  EIGHTH_BEAT = 1,     // "1/8 Beat"
  QUARTER_BEAT = 2,    // "1/4 Beat"
  HALF_BEAT = 3,       // "1/2 Beat"
  ONE_BEAT = 4,        // "1 Beat"
  TWO_BEATS = 5,       // "2 Beats"
  FOUR_BEATS = 6,      // "4 Beats"
  EIGHT_BEATS = 7,     // "8 Beats"
  SIXTEEN_BEATS = 8,   // "16 Beats"
};

}  // namespace corvane::data
