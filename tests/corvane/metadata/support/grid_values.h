#pragma once
// Beatgrids written out in tests: listed markers, then the terminal marker's time and BPM.

#include <utility>
#include <vector>

#include "corvane/metadata/blobs/beatgrid.h"

namespace corvane::metadata::test {

inline Beatgrid Grid(std::vector<BeatgridMarker> markers, float terminalPosition,
                     float terminalBpm) {
  Beatgrid grid;
  grid.markers = std::move(markers);
  grid.terminalPosition = terminalPosition;
  grid.terminalBpm = terminalBpm;
  return grid;
}

}  // namespace corvane::metadata::test
