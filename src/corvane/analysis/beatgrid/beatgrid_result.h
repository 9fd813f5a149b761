#pragma once
// The beats the beatgrid analysis found in a song, where its music starts and ends on them, and
// the tempo their intervals give.

#include <cstdint>
#include <vector>

namespace corvane::analysis {

struct BeatgridResult {
  std::vector<double> beats;  // seconds from the start of the song, ascending
  std::int32_t first = -1;    // index of the first beat of the music; -1 when not determined
  std::int32_t last = -1;     // index of the last beat of the music; -1 when not determined
  double bpm = 0.0;           // from the beat intervals; 0 when not determined
};

}  // namespace corvane::analysis
