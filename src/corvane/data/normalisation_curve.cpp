/*
 * Maps values to the unit range and back along logarithmic, power and cubic curves. Each Normalise
 * function has a Denormalise counterpart that applies the inverse formula, and clamping before and
 * after keeps inputs and rounding errors inside the range.
 */
#include "corvane/data/normalisation_curve.h"

#include <algorithm>
#include <cmath>

namespace corvane::data {
namespace {

double Clamp(double value, double minimum, double maximum) {
  if (value < minimum) return minimum;
  if (value > maximum) return maximum;
  return value;
}

// std::min returns its first argument when x is NaN, so NaN becomes 1.0.
double Clamp01(double x) { return x < 0.0 ? 0.0 : std::min(1.0, x); }

}  // namespace

double NormaliseLogarithmic(double value, double minimum, double maximum) {
  // Also catches a NaN bound, and avoids dividing by zero when both bounds are equal.
  if (!(maximum > minimum)) return 0.0;
  // With bounds 1 and 16, the value 4 gives (2 - 0) / (4 - 0) = 0.5.
  const double t = (std::log2(Clamp(value, minimum, maximum)) - std::log2(minimum)) /
                   (std::log2(maximum) - std::log2(minimum));
  return Clamp01(t);
}

double NormalisePower(double value, double minimum, double maximum, double exponent) {
  if (!(maximum > minimum)) return 0.0;
  const double f = (Clamp(value, minimum, maximum) - minimum) / (maximum - minimum);
  return Clamp01(std::pow(f, 1.0 / exponent));
}

double NormaliseCubic(double value, double minimum, double maximum) {
  if (!(maximum > minimum)) return 0.0;
  const double f = (Clamp(value, minimum, maximum) - minimum) / (maximum - minimum);
  // The general power function on purpose: results match the knob positions stored so far.
  return Clamp01(std::pow(f, 1.0 / 3.0));
}

double DenormaliseLogarithmic(double fraction, double minimum, double maximum) {
  const double r =
      std::exp2(std::log2(minimum) + Clamp01(fraction) * (std::log2(maximum) - std::log2(minimum)));
  return Clamp(r, minimum, maximum);
}

double DenormalisePower(double fraction, double minimum, double maximum, double exponent) {
  // Over 0..100 with exponent 2, 0.5 gives 25, and NormalisePower takes 25 back to 0.5.
  const double r = std::pow(Clamp01(fraction), exponent) * (maximum - minimum) + minimum;
  return Clamp(r, minimum, maximum);
}

double DenormaliseCubic(double fraction, double minimum, double maximum) {
  const double r = std::pow(Clamp01(fraction), 3.0) * (maximum - minimum) + minimum;
  return Clamp(r, minimum, maximum);
}

}  // namespace corvane::data
