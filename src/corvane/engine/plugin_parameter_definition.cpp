/*
 * Converts parameter values between their own units and the host's 0..1 position, and builds pad
 * parameter ids and names. Without conversion functions, the two mappings share one skew curve in
 * opposite directions, and Snap adds the grid and the limits.
 */
#include "corvane/engine/plugin_parameter_definition.h"

#include <cmath>
#include <utility>

namespace corvane::quillfin {
namespace {

float ClampTo0To1(float value) { return value < 0.0f ? 0.0f : (1.0f < value ? 1.0f : value); }

}  // namespace

ParameterRange ParameterRange::WithConversions(float start, float end, Conversion fromNormalised,
                                               Conversion toNormalised) {
  ParameterRange range(start, end);
  range.fromNormalised = std::move(fromNormalised);
  range.toNormalised = std::move(toNormalised);
  return range;
}

float ParameterRange::Normalise(float value) const {
  if (toNormalised) return ClampTo0To1(toNormalised(start, end, value));
  const float proportion = ClampTo0To1((value - start) / (end - start));
  // With range 0 to 100 and skew 0.5, the value 25 is proportion 0.25 and position 0.5;
  // Denormalise takes 0.5 back to 25.
  if (skew == 1.0f) return proportion;
  return std::pow(proportion, skew);
}

float ParameterRange::Denormalise(float position) const {
  float proportion = ClampTo0To1(position);
  // The function's result isn't clamped here; ValueAt passes it through Snap.
  if (fromNormalised) return fromNormalised(start, end, proportion);
  // Position 0 skips the logarithm, which isn't finite there, and gives start.
  if (skew != 1.0f && proportion > 0.0f) proportion = std::exp(std::log(proportion) / skew);
  return start + (end - start) * proportion;
}

float ParameterRange::Snap(float value) const {
  if (interval > 0.0f) value = start + interval * std::floor((value - start) / interval + 0.5f);
  // Rounding can pass the end: from 0 to 10 in steps of 4, the value 10 becomes 12 and is cut back
  // to 10.
  return (value <= start || end <= start) ? start : (value >= end ? end : value);
}

std::string MakePadParameterId(const std::string& suffix, int padIndex) {
  return "PAD_" + std::to_string(padIndex) + "_" + suffix;
}

std::string MakePadKeyShiftParameterId(int padIndex) {
  return MakePadParameterId(parameter_id::kKeyShiftSuffix, padIndex);
}
std::string MakePadStretchParameterId(int padIndex) {
  return MakePadParameterId(parameter_id::kStretchSuffix, padIndex);
}
std::string MakePadFilterParameterId(int padIndex) {
  return MakePadParameterId(parameter_id::kFilterSuffix, padIndex);
}
std::string MakePadLevelParameterId(int padIndex) {
  return MakePadParameterId(parameter_id::kLevelSuffix, padIndex);
}
std::string MakePadAttackParameterId(int padIndex) {
  return MakePadParameterId(parameter_id::kAttackSuffix, padIndex);
}
std::string MakePadReleaseParameterId(int padIndex) {
  return MakePadParameterId(parameter_id::kReleaseSuffix, padIndex);
}
std::string MakePadReverseParameterId(int padIndex) {
  return MakePadParameterId(parameter_id::kReverseSuffix, padIndex);
}

std::string MakePadParameterName(const std::string& word, int padIndex) {
  // Pad 0 shows as Cue 1 but keeps PAD_0 in its ids.
  return "Cue " + std::to_string(padIndex + 1) + " " + word;
}

}  // namespace corvane::quillfin
