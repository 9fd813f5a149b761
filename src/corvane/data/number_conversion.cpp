#include "corvane/data/number_conversion.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace corvane::data {

int TruncateToInt(double value) {
  const double t = std::trunc(value);
  // Comparisons with NaN are false, so NaN takes the out-of-range answer as well.
  if (t >= -2147483648.0 && t <= 2147483647.0) return static_cast<int>(t);
  return std::numeric_limits<int>::min();
}

unsigned TruncateToUnsigned(double value) {
  if (!std::isfinite(value)) return 0;
  constexpr double kTwo32 = 4294967296.0;
  // fmod is exact, so this is the integer's residue modulo 2^32 for every finite double.
  double residue = std::fmod(std::trunc(value), kTwo32);
  if (residue < 0) residue += kTwo32;
  return static_cast<unsigned>(static_cast<std::uint64_t>(residue));
}

}  // namespace corvane::data
