#pragma once
// How a constrained number is spread over the unit range 0..1 that knobs, sliders and host
// parameters use, and the free functions of the non-linear curves.

#include <cstdint>

namespace corvane::data {

enum class NormalisationCurve : std::int32_t {
  LINEAR = 0,
  LOGARITHMIC = 1,  // equal steps of log2 between minimum and maximum; minimum must be positive
  POWER = 2,        // the fraction raised to 1 / exponent
  CUBIC = 3,        // the cube root of the fraction
};

// Value to fraction: 0 when maximum <= minimum; the value is clamped first, the result lies in
// 0..1.
double NormaliseLogarithmic(double value, double minimum, double maximum);
double NormalisePower(double value, double minimum, double maximum, double exponent);
double NormaliseCubic(double value, double minimum, double maximum);

// Fraction to value: the fraction is limited to 0..1 and the result to minimum..maximum.
double DenormaliseLogarithmic(double fraction, double minimum, double maximum);
double DenormalisePower(double fraction, double minimum, double maximum, double exponent);
double DenormaliseCubic(double fraction, double minimum, double maximum);

}  // namespace corvane::data
