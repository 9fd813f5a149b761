// Pad parameter ids and names, and a range's mapping to the host's 0..1 position.
#include "corvane/engine/plugin_parameter_definition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace corvane::quillfin {
namespace {

// Pins the texts and the arithmetic that the host's view of a pad parameter rests on. Ids count
// pads from 0 while display names count from 1. A range turns values into 0..1 positions and back
// with Normalise and Denormalise, which clamp but do not snap; Snap, PositionOf and ValueAt add
// the rounding to the interval.
TEST(PadParameterIds, EachBuilderNamesItsPadFromZero) {
  struct Case {
    std::function<std::string(int)> build;
    int pad;
    const char* id;
  };
  const Case cases[] = {
      {MakePadKeyShiftParameterId, 0, "PAD_0_KEY_SHIFT"},
      {MakePadStretchParameterId, 1, "PAD_1_STRETCH"},
      {MakePadFilterParameterId, 0, "PAD_0_FILTER"},
      {MakePadLevelParameterId, 9, "PAD_9_LEVEL"},
      {MakePadAttackParameterId, 10, "PAD_10_ATTACK"},
      {MakePadReleaseParameterId, 31, "PAD_31_RELEASE"},
      {MakePadReverseParameterId, 31, "PAD_31_REVERSE"},
      {[](int pad) { return MakePadParameterId("ANY", pad); }, 32, "PAD_32_ANY"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.build(c.pad), c.id);
}

TEST(PadParameterIds, NamesCountPadsFromOne) {
  EXPECT_EQ(MakePadParameterName("Filter", 0), "Cue 1 Filter");
  EXPECT_EQ(MakePadParameterName("Release", 31), "Cue 32 Release");
  EXPECT_EQ(MakePadParameterName("Key Shift", 9), "Cue 10 Key Shift");
}

TEST(ParameterRange, MapsValuesToPositionsAndBack) {
  struct Case {
    const char* name;
    ParameterRange range;
    float value;
    float position;
    // Differs from value where the position was clamped: -40 in -12..12 gives position 0, which
    // reads back as -12.
    float roundTrip;  // Denormalise(position)
  };
  const auto cube = ParameterRange::WithConversions(
      0, 10, [](float start, float end, float p) { return start + (end - start) * p * p * p; },
      [](float start, float end, float v) { return std::cbrt((v - start) / (end - start)); });
  // Linear: (6 + 12) / 24 = 0.75. Skew 0.5: 0.25 to the power 0.5 is 0.5. Cube: the cube root of
  // 1.25 / 10 is 0.5, and 10 * 0.125 gives 1.25 again.
  const Case cases[] = {
      {"linear", ParameterRange(-12, 12), 6, 0.75f, 6},
      {"below the start", ParameterRange(-12, 12), -40, 0, -12},
      {"beyond the end", ParameterRange(-12, 12), 40, 1, 12},
      {"stepped: no snapping in the mapping", ParameterRange(0, 4, 1), 2.5f, 0.625f, 2.5f},
      {"skewed", ParameterRange(0, 1, 0, 0.5f), 0.25f, 0.5f, 0.25f},
      {"own conversions", cube, 1.25f, 0.5f, 1.25f},
      {"own conversions clamp the position", cube, 20, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(c.range.Normalise(c.value), c.position);
    EXPECT_FLOAT_EQ(c.range.Denormalise(c.position), c.roundTrip);
  }
  // Without the clamp on the way in, the cube would give -10.
  EXPECT_FLOAT_EQ(cube.Denormalise(-1), 0);
}

TEST(ParameterRange, SnapsOntoTheIntervalInsideTheRange) {
  const ParameterRange steps(-24, 24, 1);
  EXPECT_EQ(steps.Snap(2.4f), 2);
  // A half rounds up, not to the even neighbour.
  EXPECT_EQ(steps.Snap(2.5f), 3);
  EXPECT_EQ(steps.Snap(-30), -24);
  EXPECT_EQ(steps.Snap(30), 24);
  // No interval is given here, so the value passes through unrounded.
  EXPECT_EQ(ParameterRange(0.25f, 4).Snap(1.3f), 1.3f);
  // As the framework maps them: snapped on the way in and on the way out.
  EXPECT_EQ(steps.PositionOf(2.4f), steps.Normalise(2));
  // The position of 2.6 is not snapped itself; ValueAt does the rounding to 3.
  EXPECT_EQ(steps.ValueAt(steps.Normalise(2.6f)), 3);
}

}  // namespace
}  // namespace corvane::quillfin
