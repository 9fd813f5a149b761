/*
 * Applies arithmetic to float arrays, mostly through one shared loop that takes a 4-wide SIMD body
 * and a matching scalar body. Before the loop starts, each of those functions checks its inputs
 * against the output and falls back to the scalar body on partial overlap, where loading four
 * values ahead of a store could miss results written just before. The root mean square, logarithm
 * and linear ramp have plain loops of their own, since they sum in order, test elements or build
 * on the previous one.
 */
#include "corvane/analysis/vector_functions.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "corvane/log/log.h"

namespace corvane::analysis {
namespace {

// Must stay at four vectors of four floats, because ForEach calls simd at offsets 0, 4, 8 and 12.
constexpr std::size_t kStep = 16;

// Compares half-open byte ranges, so arrays that merely touch do not overlap. For n = 4, an output
// one float after a overlaps it (0 < 20 and 4 < 16), while one four floats after does not (16 < 16
// fails).
bool Overlaps(const float* a, const float* out, std::size_t n) {
  if (a == out) return false;  // element i reads a[i] before it writes out[i]
  const auto begin = reinterpret_cast<std::uintptr_t>(a);
  const auto outBegin = reinterpret_cast<std::uintptr_t>(out);
  const std::uintptr_t bytes = n * sizeof(float);
  return begin < outBegin + bytes && outBegin < begin + bytes;
}

// Runs simd(i) on every whole step of 16 floats and scalar(i) on the rest, or scalar(i) on all
// elements when the output overlaps an input other than itself.
template <typename Simd, typename Scalar>
void ForEach(std::size_t n, bool vectorise, Simd simd, Scalar scalar) {
  std::size_t i = 0;
  if (vectorise) {
    // For n = 35 this covers elements 0 to 31 in two steps and leaves 32 to 34 to the scalar loop,
    // so no vector access goes past the end.
    for (; i + kStep <= n; i += kStep) {
      simd(i);
      simd(i + 4);
      simd(i + 8);
      simd(i + 12);
    }
  }
  for (; i < n; ++i) scalar(i);
}

}  // namespace

void vector_add(const float* a, const float* b, float* out, std::size_t n) {
  ForEach(
      n, !Overlaps(a, out, n) && !Overlaps(b, out, n),
      [&](std::size_t i) {
        _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
      },
      [&](std::size_t i) { out[i] = a[i] + b[i]; });
}

void vector_subtract(const float* a, const float* b, float* out, std::size_t n) {
  ForEach(
      n, !Overlaps(a, out, n) && !Overlaps(b, out, n),
      [&](std::size_t i) {
        _mm_storeu_ps(out + i, _mm_sub_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
      },
      [&](std::size_t i) { out[i] = a[i] - b[i]; });
}

void vector_multiply(const float* a, const float* b, float* out, std::size_t n) {
  ForEach(
      n, !Overlaps(a, out, n) && !Overlaps(b, out, n),
      [&](std::size_t i) {
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
      },
      [&](std::size_t i) { out[i] = a[i] * b[i]; });
}

void vector_magnitude_squared(const float* re, const float* im, float* out, std::size_t n) {
  ForEach(
      n, !Overlaps(re, out, n) && !Overlaps(im, out, n),
      [&](std::size_t i) {
        // Both parts are loaded before the store, so out may be re or im itself.
        const __m128 r = _mm_loadu_ps(re + i);
        const __m128 m = _mm_loadu_ps(im + i);
        _mm_storeu_ps(out + i, _mm_add_ps(_mm_mul_ps(m, m), _mm_mul_ps(r, r)));
      },
      [&](std::size_t i) { out[i] = im[i] * im[i] + re[i] * re[i]; });
}

void vector_square(const float* a, float* out, std::size_t n) {
  ForEach(
      n, !Overlaps(a, out, n),
      [&](std::size_t i) {
        const __m128 v = _mm_loadu_ps(a + i);
        _mm_storeu_ps(out + i, _mm_mul_ps(v, v));
      },
      [&](std::size_t i) { out[i] = a[i] * a[i]; });
}

// scratch needs room for n floats and may be a itself, which then ends up holding the squares. For
// {3, 4} the mean is 25 / 2 = 12.5 and the result about 3.54.
float vector_rms(const float* a, float* scratch, std::size_t n) {
  if (n == 0) return 0.0f;
  vector_square(a, scratch, n);
  float sum = 0.0f;
  // Float addition depends on order: summing in vector lanes could round differently and change
  // the result.
  for (std::size_t i = 0; i < n; ++i) sum += scratch[i];
  const float mean = sum / static_cast<float>(n);
  if (mean == 0.0f) return 0.0f;
  return std::sqrt(mean);
}

void vector_scale(const float* a, float* out, float x, std::size_t n) {
  const __m128 scale = _mm_set1_ps(x);
  ForEach(
      n, !Overlaps(a, out, n),
      [&](std::size_t i) { _mm_storeu_ps(out + i, _mm_mul_ps(scale, _mm_loadu_ps(a + i))); },
      [&](std::size_t i) { out[i] = x * a[i]; });
}

void vector_multiply_add(const float* a, const float* b, float* out, float x, std::size_t n) {
  const __m128 scale = _mm_set1_ps(x);
  ForEach(
      n, !Overlaps(a, out, n) && !Overlaps(b, out, n),
      [&](std::size_t i) {
        _mm_storeu_ps(out + i,
                      _mm_add_ps(_mm_mul_ps(scale, _mm_loadu_ps(a + i)), _mm_loadu_ps(b + i)));
      },
      [&](std::size_t i) { out[i] = x * a[i] + b[i]; });
}

void vector_divide(const float* a, float* out, float x, std::size_t n) {
  // Rounding happens in the reciprocal and again in the product, so a result can differ in the
  // last bit from a[i] / x. An x of 0 makes the reciprocal infinite, which turns zero elements
  // into NaN.
  vector_scale(a, out, 1.0f / x, n);
}

void vector_add_scalar(const float* a, float* out, float x, std::size_t n) {
  const __m128 offset = _mm_set1_ps(x);
  ForEach(
      n, !Overlaps(a, out, n),
      [&](std::size_t i) { _mm_storeu_ps(out + i, _mm_add_ps(offset, _mm_loadu_ps(a + i))); },
      [&](std::size_t i) { out[i] = x + a[i]; });
}

void vector_max_scalar(const float* a, float* out, float x, std::size_t n) {
  // A NaN element comes out as x, since the comparison with it is false.
  const __m128 floor = _mm_set1_ps(x);
  // _mm_max_ps(v, x) is v > x ? v : x, which is std::max(x, v) for every input, NaN included.
  ForEach(
      n, !Overlaps(a, out, n),
      [&](std::size_t i) { _mm_storeu_ps(out + i, _mm_max_ps(_mm_loadu_ps(a + i), floor)); },
      [&](std::size_t i) { out[i] = std::max(x, a[i]); });
}

void vector_log1p(float* a, std::size_t n) {
  bool invalid = false;
  for (std::size_t i = 0; i < n; ++i) {
    // Tested before the element is overwritten. The value −1 itself counts, as its logarithm is
    // minus infinity; below that the result is NaN. A NaN input does not set the flag.
    if (a[i] <= -1.0f) invalid = true;
    a[i] = std::log1p(a[i]);
  }
  if (invalid) {
    CORVANE_LOG(ERROR, log::Analysis)
        << "Invalid input found in vector_log1p() with one or more values < -1.0f";
  }
}

void vector_linspace(float* out, float first, float last, std::size_t n) {
  if (n == 0) return;
  // The n == 1 case also keeps the division by n − 1 below from dividing by zero.
  if (first == last || n == 1) {
    std::fill(out, out + n, first);
    return;
  }
  const float step = (last - first) / static_cast<float>(n - 1);
  out[0] = first;
  // From 0 to 1 with n = 5 the step is 0.25, giving 0, 0.25, 0.5, 0.75, 1. With steps that are not
  // exact, rounding builds up and the final element may miss last slightly.
  for (std::size_t i = 1; i < n; ++i) out[i] = out[i - 1] + step;
}

}  // namespace corvane::analysis
