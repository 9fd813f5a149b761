// The choice of the Layer II allocation table, the subband counts and allocation widths that
// follow, and the intensity bound, as tables of cases.
#include <gtest/gtest.h>

#include <cmath>

#include "corvane/audio/decoder/mpeg/frame_reader.h"
#include "corvane/audio/decoder/mpeg/layer_two_tables.h"
#include "layer_fixtures.h"

namespace corvane::audio::mp3::test {
namespace {

// Each row is one header setting and the table it must lead to. Single-channel rows use the
// bit-rate index as the selector, while two-channel rows use 1 for index 4 and index - 4 above it.
// Selectors 1 and 2 give kC, or kD at 32 kHz, 3 to 5 give kA, and from 6 on 48 kHz keeps kA while
// the other two rates get kB. Index 10 in mode 0 at 44.1 kHz thus has selector 6 and gives kB.
TEST(LayerTwoTables, TheTableFollowsVersionBitRatePerChannelAndRate) {
  using Kind = AllocationTableKind;
  // Version 1 is MPEG-1 and 0 is MPEG-2. Mode 3 is single channel and modes 0 to 2 have two
  // channels.
  struct Case {
    int version, bitRateIndex, mode, rate;
    bool allowed;
    Kind kind;
    int subbands;
  };
  const Case cases[] = {
      // Single channel: the bit-rate index is the rate per channel.
      {1, 1, 3, 48000, true, Kind::kC, 8},
      {1, 2, 3, 44100, true, Kind::kC, 8},
      {1, 2, 3, 32000, true, Kind::kD, 12},
      {1, 1, 3, 32000, true, Kind::kD, 12},
      {1, 3, 3, 44100, true, Kind::kA, 27},
      {1, 5, 3, 32000, true, Kind::kA, 27},
      {1, 6, 3, 48000, true, Kind::kA, 27},
      {1, 6, 3, 44100, true, Kind::kB, 30},
      {1, 14, 3, 32000, true, Kind::kB, 30},
      // Two channels: index 4 is 1 per channel, above it index - 4.
      {1, 4, 0, 48000, true, Kind::kC, 8},
      {1, 4, 1, 32000, true, Kind::kD, 12},
      {1, 5, 2, 44100, true, Kind::kC, 8},
      {1, 6, 0, 44100, true, Kind::kC, 8},
      {1, 7, 0, 44100, true, Kind::kA, 27},
      {1, 9, 1, 44100, true, Kind::kA, 27},
      {1, 10, 0, 48000, true, Kind::kA, 27},
      {1, 10, 0, 44100, true, Kind::kB, 30},
      {1, 14, 2, 32000, true, Kind::kB, 30},
      // Forbidden: two channels at 32, 48 and 56 kbit/s, whose selector would be negative.
      {1, 1, 0, 44100, false, Kind::kA, 0},
      {1, 2, 1, 48000, false, Kind::kA, 0},
      {1, 3, 2, 32000, false, Kind::kA, 0},
      // MPEG-2: always the low-sampling-frequency table.
      {0, 1, 3, 24000, true, Kind::kLowSamplingFrequency, 30},
      {0, 2, 0, 22050, true, Kind::kLowSamplingFrequency, 30},
      {0, 14, 1, 16000, true, Kind::kLowSamplingFrequency, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.bitRateIndex) + " " +
                 std::to_string(c.mode) + " " + std::to_string(c.rate));
    Kind kind = Kind::kA;
    EXPECT_EQ(ChooseAllocationTable(c.version, c.bitRateIndex, c.mode, c.rate, kind), c.allowed);
    // A refused combination has no table, so the kind and subband count in its row are fillers and
    // are not compared.
    if (!c.allowed) continue;
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(GetAllocationTable(kind).subbands, c.subbands);
  }
}

// The rows sit on both sides of the subbands where the allocation width changes, such as 10 and 11
// in table kA, so a boundary that moves by one subband fails here.
TEST(LayerTwoTables, AllocationWidthsAndClassesPerSubband) {
  struct Case {
    AllocationTableKind kind;
    int subband, bits;
    int firstLevels, lastLevels;  // levels of allocation 1 and of the largest allocation
  };
  const Case cases[] = {
      {AllocationTableKind::kA, 0, 4, 3, 65535},
      {AllocationTableKind::kA, 2, 4, 3, 65535},
      {AllocationTableKind::kA, 3, 4, 3, 65535},
      {AllocationTableKind::kA, 10, 4, 3, 65535},
      {AllocationTableKind::kA, 11, 3, 3, 65535},
      {AllocationTableKind::kA, 22, 3, 3, 65535},
      {AllocationTableKind::kA, 23, 2, 3, 65535},
      {AllocationTableKind::kB, 29, 2, 3, 65535},
      {AllocationTableKind::kC, 0, 4, 3, 32767},
      {AllocationTableKind::kC, 1, 4, 3, 32767},
      {AllocationTableKind::kC, 2, 3, 3, 127},
      {AllocationTableKind::kD, 11, 3, 3, 127},
      {AllocationTableKind::kLowSamplingFrequency, 0, 4, 3, 16383},
      {AllocationTableKind::kLowSamplingFrequency, 3, 4, 3, 16383},
      {AllocationTableKind::kLowSamplingFrequency, 4, 3, 3, 127},
      {AllocationTableKind::kLowSamplingFrequency, 10, 3, 3, 127},
      {AllocationTableKind::kLowSamplingFrequency, 11, 2, 3, 9},
      {AllocationTableKind::kLowSamplingFrequency, 29, 2, 3, 9},
  };
  const auto& classes = QuantisationClasses();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " subband " +
                 std::to_string(c.subband));
    // The row holds indices into the shared class list, not level counts, so the checks below go
    // through `classes` to reach the levels.
    const AllocationTable::Row& row = GetAllocationTable(c.kind).rows[c.subband];
    EXPECT_EQ(row.bits, c.bits);
    EXPECT_EQ(classes[row.classes[0]].levels, c.firstLevels);
    // Allocation 0 carries no samples and has no entry, so allocation n is found at classes[n -
    // 1]. The largest allocation of a 4-bit field is 15, at index 14, and that of a 2-bit field is
    // 3, at index 2.
    EXPECT_EQ(classes[row.classes[(1 << c.bits) - 2]].levels, c.lastLevels);
  }
}

TEST(LayerTwoTables, QuantisationMatchesTheStandardsLevels) {
  // Every class's requantised values are the standard's evenly spaced levels strictly inside
  // (-1, 1), symmetric around 0: (2 v - (levels - 1)) / levels.
  for (const QuantisationClass& q : QuantisationClasses()) {
    SCOPED_TRACE(q.levels);
    // The lowest, middle and highest codes are enough to fix a straight line. With 3 levels they
    // are 0, 1 and 2 and give -2/3, 0 and 2/3.
    for (const int v : {0, q.levels / 2, q.levels - 1}) {
      const double expected = (2.0 * v - (q.levels - 1)) / q.levels;
      // A grouped class decodes one code into several samples through a table. The first sample
      // varies fastest, so for codes below `levels` entry v starts with the value of level v.
      const float value = q.grouped ? q.groups[static_cast<std::size_t>(v)][0]
                                    : q.Requantise(static_cast<std::uint32_t>(v));
      EXPECT_NEAR(value, expected, 1e-6);
    }
  }
  // The scale factor is 2^(1 - index / 3), so three steps halve it: index 0 gives 2 and index 3
  // gives 1. Index 62 is about 1.2e-6, hence the much tighter tolerance. Index 63 does not follow
  // the formula and must be exactly 0.
  EXPECT_EQ(ScaleFactor(0), 2.0f);
  EXPECT_EQ(ScaleFactor(3), 1.0f);
  EXPECT_NEAR(ScaleFactor(62), std::pow(2.0, 1.0 - 62.0 / 3.0), 1e-12);
  EXPECT_EQ(ScaleFactor(63), 0.0f);
}

TEST(LayerTwoTables, TheIntensityBoundIsFourTimesTheExtensionPlusFour) {
  struct Case {
    int layer, bitRateIndex, sampleRateIndex, mode, extension, bound;
  };
  const Case cases[] = {
      {1, 14, 1, 1, 0, 4},
      {1, 14, 1, 1, 1, 8},
      {1, 14, 1, 1, 2, 12},
      {1, 14, 1, 1, 3, 16},
      {2, 10, 0, 1, 0, 4},
      {2, 10, 0, 1, 3, 16},
      // Capped at the subband count: 64 kbit/s at 48 kHz codes 8 subbands.
      {2, 4, 1, 1, 2, 8},
      {2, 4, 1, 1, 3, 8},
      // Not joint stereo: no bound.
      {1, 14, 1, 0, 3, 0},
      {2, 10, 0, 2, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.layer) + " mode " + std::to_string(c.mode) + " extension " +
                 std::to_string(c.extension));
    // A fresh header for each row keeps a bound decoded from the row before from hiding one that
    // was not set.
    FrameHeader header;
    header.Decode(
        HeaderWord(c.layer, c.bitRateIndex, c.sampleRateIndex, c.mode, c.extension, false));
    EXPECT_EQ(header.intensityBound, c.bound);
  }
}

}  // namespace
}  // namespace corvane::audio::mp3::test
