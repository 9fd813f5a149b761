/*
 * Checks numeric ranges that clamp a value and map it to and from a 0-to-1 position along a
 * linear, logarithmic, cubic or power curve. The linear curve runs on past both ends, while the
 * other three are expected to stop there. Objects map with their stored bounds, curve and
 * exponent; the free functions take the bounds as arguments, and round trips tie the two
 * directions together.
 */
#include "corvane/data/data_constraint.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane::data {
namespace {

constexpr double kTolerance = 1e-12;

TEST(DataConstraint, ClampsIntoTheRangeAndStartsAtTheMinimum) {
  const DataConstraint<double> level(-24, 24);
  EXPECT_EQ(level.Clamp(-30), -24);
  EXPECT_EQ(level.Clamp(30), 24);
  EXPECT_EQ(level.Clamp(3.5), 3.5);
  EXPECT_EQ(level.GetOrigin(), -24);
  EXPECT_EQ(level.GetExponent(), 0);
  EXPECT_EQ(level.GetCurve(), NormalisationCurve::LINEAR);

  const DataConstraint<int> note(0, 127);
  EXPECT_EQ(note.Clamp(-1), 0);
  EXPECT_EQ(note.Clamp(200), 127);
  const DataConstraint<unsigned> pad(0, 31);
  // The value is above the largest signed 32-bit number, so the comparison has to stay unsigned;
  // read as signed it would be negative and clamp to 0.
  EXPECT_EQ(pad.Clamp(4000000000u), 31u);
  const DataConstraint<bool> flag(false, false);
  EXPECT_FALSE(flag.Clamp(true));
}

TEST(DataConstraint, LinearIsNotLimited) {
  const DataConstraint<double> c(-24, 24);
  // The position is (value - min) / (max - min): (0 + 24) / 48 gives 0.5, and 48 gives 72 / 48, or
  // 1.5.
  EXPECT_DOUBLE_EQ(c.Normalise(0), 0.5);
  EXPECT_DOUBLE_EQ(c.Normalise(48), 1.5);
  EXPECT_DOUBLE_EQ(c.Normalise(-48), -0.5);
  EXPECT_DOUBLE_EQ(c.Denormalise(1.5), 48);
  EXPECT_DOUBLE_EQ(c.Denormalise(0.25), -12);
}

TEST(DataConstraint, LogarithmicSpreadsFilterFrequencies) {
  const DataConstraint<double> c(80, 17000, NormalisationCurve::LOGARITHMIC);
  EXPECT_EQ(c.Normalise(80), 0);
  EXPECT_NEAR(c.Normalise(17000), 1, kTolerance);
  EXPECT_EQ(c.Normalise(10), 0);
  EXPECT_EQ(c.Normalise(20000), 1);
  // The geometric mean lies halfway on a logarithmic scale, since mean / 80 equals 17000 / mean.
  const double mean = std::sqrt(80.0 * 17000.0);
  EXPECT_NEAR(mean, 1166.19, 0.01);
  EXPECT_NEAR(c.Normalise(mean), 0.5, kTolerance);
  EXPECT_NEAR(c.Denormalise(0.5), mean, 1e-9);
  EXPECT_NEAR(c.Denormalise(0), 80, 1e-9);
  EXPECT_NEAR(c.Denormalise(1), 17000, 1e-9);
  EXPECT_NEAR(c.Denormalise(-1), 80, 1e-9);
  EXPECT_NEAR(c.Denormalise(2), 17000, 1e-9);
  // Each octave is an equal step.
  EXPECT_NEAR(c.Normalise(320) - c.Normalise(160), c.Normalise(160) - c.Normalise(80), kTolerance);
}

TEST(DataConstraint, CubicForAttackAndRelease) {
  const DataConstraint<double> c(0, 10, NormalisationCurve::CUBIC);
  // 1.25 / 10 is 0.125, whose cube root is 0.5.
  EXPECT_NEAR(c.Normalise(1.25), 0.5, kTolerance);
  EXPECT_NEAR(c.Denormalise(0.5), 1.25, kTolerance);
  EXPECT_EQ(c.Denormalise(-1), 0);
  EXPECT_EQ(c.Denormalise(2), 10);
  EXPECT_EQ(c.Normalise(-5), 0);
  EXPECT_EQ(c.Normalise(50), 1);
}

TEST(DataConstraint, PowerUsesTheExponent) {
  DataConstraint<double> c(0, 100, NormalisationCurve::POWER);
  c.SetExponent(2);
  // With exponent 2, 25 / 100 becomes its square root, 0.5.
  EXPECT_NEAR(c.Normalise(25), 0.5, kTolerance);
  EXPECT_NEAR(c.Denormalise(0.5), 25, kTolerance);
  EXPECT_EQ(c.Denormalise(3), 100);
  EXPECT_EQ(c.Normalise(-1), 0);
}

TEST(DataConstraint, EveryCurveInvertsAcrossTheRange) {
  for (const NormalisationCurve curve :
       {NormalisationCurve::LINEAR, NormalisationCurve::LOGARITHMIC, NormalisationCurve::POWER,
        NormalisationCurve::CUBIC}) {
    DataConstraint<double> c(20, 2000, curve);
    // The range starts at 20 because the logarithmic pass needs a minimum above zero.
    c.SetExponent(0.5);
    for (int step = 0; step <= 20; ++step) {
      const double x = step / 20.0;
      SCOPED_TRACE(testing::Message() << static_cast<int>(curve) << " at " << x);
      EXPECT_NEAR(c.Normalise(c.Denormalise(x)), x, 1e-12);
    }
  }
}

TEST(DataConstraint, EmptyRangesAndUnknownCurvesGiveZero) {
  DataConstraint<double> unknown(0, 10, static_cast<NormalisationCurve>(7));
  EXPECT_EQ(unknown.Normalise(5), 0);
  EXPECT_EQ(unknown.Denormalise(0.5), 0);
  unknown.SetCurve(static_cast<NormalisationCurve>(-1));
  EXPECT_EQ(unknown.Normalise(5), 0);

  // The range 5 to 5 has no width to divide by, and the reversed 10 to 5 counts as empty too.
  EXPECT_EQ(NormalisePower(5, 5, 5, 2), 0);
  EXPECT_EQ(NormaliseLogarithmic(5, 10, 5), 0);
  EXPECT_EQ(NormaliseCubic(5, 10, 10), 0);
}

TEST(DataConstraint, FreeFunctionsServeIntegerBounds) {
  // The quotient must be taken in floating point: 1 / 8 in integers is 0, not 0.125.
  EXPECT_NEAR(NormaliseCubic(1, 0, 8), 0.5, kTolerance);
  EXPECT_NEAR(DenormaliseCubic(0.5, 0, 8), 1, kTolerance);
  EXPECT_NEAR(DenormalisePower(0.5, 0, 8, 3), 1, kTolerance);
  EXPECT_NEAR(NormaliseLogarithmic(4, 1, 16), 0.5, kTolerance);
  EXPECT_NEAR(DenormaliseLogarithmic(0.5, 1, 16), 4, kTolerance);
}

enum class Mode { A, B };
static_assert(std::is_empty_v<DataConstraint<Mode>>, "enumerations carry no bounds");

}  // namespace
}  // namespace corvane::data
