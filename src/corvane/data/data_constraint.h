#pragma once
// The bounds of a typed value: every set value is clamped into minimum..maximum, the bounds are
// published as "MIN", "MAX" and "ORIGIN", and a double can be mapped to and from 0..1 on a curve.
// For enumerations the constraint is empty.

#include <type_traits>

#include "corvane/data/normalisation_curve.h"

namespace corvane::data {

template <typename T, typename Enable = void>
class DataConstraint;

template <typename T>
class DataConstraint<T, std::enable_if_t<std::is_arithmetic_v<T>>> {
 public:
  DataConstraint(T minimum, T maximum, NormalisationCurve curve = NormalisationCurve::LINEAR)
      : minimum_(minimum), maximum_(maximum), origin_(minimum), curve_(curve) {}

  T Clamp(T value) const {
    if (value < minimum_) return minimum_;
    if (value > maximum_) return maximum_;
    return value;
  }

  // Value to fraction along the curve; LINEAR is not limited to 0..1; an unknown curve gives 0.
  double Normalise(double value) const {
    static_assert(std::is_same_v<T, double>, "only double values are normalised");
    const double a = minimum_, b = maximum_;
    switch (curve_) {
      case NormalisationCurve::LINEAR:
        return (value - a) / (b - a);
      case NormalisationCurve::LOGARITHMIC:
        return NormaliseLogarithmic(value, a, b);
      case NormalisationCurve::POWER:
        return NormalisePower(value, a, b, exponent_);
      case NormalisationCurve::CUBIC:
        return NormaliseCubic(value, a, b);
    }
    return 0.0;
  }

  // Fraction to value, the inverse of Normalise; an unknown curve gives 0.
  double Denormalise(double fraction) const {
    static_assert(std::is_same_v<T, double>, "only double values are normalised");
    const double a = minimum_, b = maximum_;
    switch (curve_) {
      case NormalisationCurve::LINEAR:
        return a + (b - a) * fraction;
      case NormalisationCurve::LOGARITHMIC:
        return DenormaliseLogarithmic(fraction, a, b);
      case NormalisationCurve::POWER:
        return DenormalisePower(fraction, a, b, exponent_);
      case NormalisationCurve::CUBIC:
        return DenormaliseCubic(fraction, a, b);
    }
    return 0.0;
  }

  T GetMinimum() const { return minimum_; }
  T GetMaximum() const { return maximum_; }
  T GetOrigin() const { return origin_; }
  double GetExponent() const { return exponent_; }
  NormalisationCurve GetCurve() const { return curve_; }
  void SetOrigin(T origin) { origin_ = origin; }
  void SetExponent(double exponent) { exponent_ = exponent; }
  void SetCurve(NormalisationCurve curve) { curve_ = curve; }

 private:
  T minimum_;
  T maximum_;
  T origin_;
  double exponent_ = 0.0;
  NormalisationCurve curve_;
};

// Enumerations carry no bounds.
template <typename T>
class DataConstraint<T, std::enable_if_t<std::is_enum_v<T>>> {};

}  // namespace corvane::data
