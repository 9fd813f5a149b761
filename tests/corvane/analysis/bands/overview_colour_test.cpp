/*
 * Checks the band-to-colour weighting and the lookup of a frame's column in an overview, each from
 * a table of hand-worked cases. The expected colours follow one model: a band's level is ln(power)
 * + 9.21, not below 0, and its square is weighted into red, green and blue.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "corvane/analysis/overview_colour.h"

namespace corvane::analysis {
namespace {

// The bands must hold eight values, as the function gets just a bare pointer.
struct ColourCase {
  const char* name;
  std::vector<float> bands;
  double red, green, blue;
};

TEST(BandEnergiesToColour, WeighsLiftedLogLevels) {
  // ln(1) is 0, so the level is 9.21 and its square 84.8241. The single-band rows add up to this
  // one: green gets 0.012 + 0.018 + 0.012 = 0.042 from bands 2, 3 and 4.
  const double all = 9.21 * 9.21;  // every band at power 1
  const double tiny = std::pow(std::log(1.001e-4) + 9.21, 2.0);
  const double nan = std::numeric_limits<float>::quiet_NaN();
  const ColourCase cases[] = {
      {"all ones", {1, 1, 1, 1, 1, 1, 1, 1}, 0.036 * all, 0.042 * all, 0.06 * all},
      {"zeros", {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0},
      // ln(1e-4) = −9.2103 lies below −9.21: level 0; a little more power lifts it just above 0.
      {"1e-4", {1e-4f, 1e-4f, 1e-4f, 1e-4f, 1e-4f, 1e-4f, 1e-4f, 1e-4f}, 0, 0, 0},
      {"just above e^-9.21", {1.001e-4f, 0, 0, 0, 0, 0, 0, 0}, 0.018 * tiny, 0, 0},
      {"negative and NaN", {-1, static_cast<float>(nan), 0, 0, 0, 0, 0, 0}, 0, 0, 0},
      {"band 2 feeds red and green", {0, 0, 1, 0, 0, 0, 0, 0}, 0.006 * all, 0.012 * all, 0},
      {"band 4 feeds green and blue", {0, 0, 0, 0, 1, 0, 0, 0}, 0, 0.012 * all, 0.006 * all},
      {"band 7", {0, 0, 0, 0, 0, 0, 0, 1}, 0, 0, 0.024 * all},
      {"e^2 in band 3",
       {0, 0, 0, static_cast<float>(std::exp(2.0)), 0, 0, 0, 0},
       0,
       0.018 * std::pow(11.21, 2.0),
       0},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BandColour colour = BandEnergiesToColour(c.bands.data());
    // The tolerance is absolute near 0 and grows with the value: 1e-5 for an expected 0, about
    // 4e-5 for the 3.05 of full red.
    EXPECT_NEAR(colour.red, c.red, 1e-5 * (1.0 + c.red));
    EXPECT_NEAR(colour.green, c.green, 1e-5 * (1.0 + c.green));
    EXPECT_NEAR(colour.blue, c.blue, 1e-5 * (1.0 + c.blue));
  }
  // The square just above the threshold is about 4e-7, far inside the tolerance used in the loop,
  // so exact comparisons decide here on which side of 0 each power falls.
  const std::vector<float> minute(8, 1e-4f);
  const std::vector<float> above(8, 1.001e-4f);
  EXPECT_EQ(BandEnergiesToColour(minute.data()).red, 0.0f);
  EXPECT_GT(BandEnergiesToColour(above.data()).red, 0.0f);
}

TEST(OverviewOffset, FindsTheColumnAndStopsAtTheLast) {
  struct Case {
    std::uint64_t frame, columnLength, valuesPerColumn, totalValues, expected;
  };
  // The offset is the column number times the values per column. 800 values make 100 columns, so
  // frame 1023 is in column 1 at offset 8, and frame 51200, which would be column 100, stays at
  // the last one, 99 * 8 = 792.
  const Case cases[] = {
      {0, 512, 8, 800, 0},
      {511, 512, 8, 800, 0},
      {512, 512, 8, 800, 8},
      {1023, 512, 8, 800, 8},
      {1024, 512, 8, 800, 16},
      {512 * 99, 512, 8, 800, 792},
      {512 * 100, 512, 8, 800, 792},
      {~0ull, 512, 8, 800, 792},
      {5000, 1024, 8, 8, 0},
      // Mended: an overview shorter than one column (none yet) gives 0, never an index past it.
      {5000, 512, 8, 0, 0},
      {5000, 512, 8, 4, 0},
      {5000, 0, 8, 800, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frame << " " << c.columnLength << " " << c.totalValues);
    EXPECT_EQ(OverviewOffset(c.frame, c.columnLength, c.valuesPerColumn, c.totalValues),
              c.expected);
  }
}

}  // namespace
}  // namespace corvane::analysis
