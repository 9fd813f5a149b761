#include "corvane/analysis/overview_colour.h"

#include <algorithm>
#include <cmath>

namespace corvane::analysis {

BandColour BandEnergiesToColour(const float* bands) {
  float level[8];
  for (int i = 0; i < 8; ++i) {
    // ln 0 = −∞ and the ln of a negative value (NaN) both give level 0.
    const float lifted = std::max(0.0f, std::log(bands[i]) + 9.21f);
    level[i] = lifted * lifted;
  }
  BandColour colour;
  colour.red = 0.018f * level[0] + 0.012f * level[1] + 0.006f * level[2];
  colour.green = 0.012f * level[2] + 0.018f * level[3] + 0.012f * level[4];
  colour.blue = 0.006f * level[4] + 0.012f * level[5] + 0.018f * level[6] + 0.024f * level[7];
  return colour;
}

std::uint64_t OverviewOffset(std::uint64_t frame, std::uint64_t columnLength,
                             std::uint64_t valuesPerColumn, std::uint64_t totalValues) {
  if (columnLength == 0) return 0;
  const std::uint64_t column = frame / columnLength;
  // An overview shorter than one column has no last column to stop at.
  if (column == 0 || totalValues < valuesPerColumn) return 0;
  const std::uint64_t last = totalValues - valuesPerColumn;
  // column × valuesPerColumn may overflow only far past the last column.
  if (valuesPerColumn != 0 && column > last / valuesPerColumn) return last;
  return std::min(last, valuesPerColumn * column);
}

}  // namespace corvane::analysis
