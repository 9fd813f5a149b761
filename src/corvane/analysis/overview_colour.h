#pragma once
// From eight band powers to the overview's colour, and from a frame to its overview column.
// Pure functions, safe on any thread.

#include <cstdint>

namespace corvane::analysis {

struct BandColour {
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
};

// Levels of low (red), middle (green) and high (blue) bands from eight band powers, in single
// precision. Callers add 0.2 to each channel and limit it to 1 before use.
BandColour BandEnergiesToColour(const float* bands);

// Index of the first overview value of the column holding `frame`, for columns of
// `columnLength` frames with `valuesPerColumn` values each and `totalValues` values in all; never
// past the start of the last column. 0 when the overview holds no whole column.
std::uint64_t OverviewOffset(std::uint64_t frame, std::uint64_t columnLength,
                             std::uint64_t valuesPerColumn, std::uint64_t totalValues);

}  // namespace corvane::analysis
