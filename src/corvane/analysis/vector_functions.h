#pragma once
// Element-wise functions over float arrays of n elements (nothing happens for n = 0). The output
// may be the same array as an input. Arrays are worked 16 floats per step with 4-wide SIMD when the
// output is an input or overlaps none, element by element otherwise; both give the same results.

#include <cstddef>

namespace corvane::analysis {

// out[i] = a[i] + b[i]
void vector_add(const float* a, const float* b, float* out, std::size_t n);
// out[i] = a[i] − b[i]
void vector_subtract(const float* a, const float* b, float* out, std::size_t n);
// out[i] = a[i] × b[i]
void vector_multiply(const float* a, const float* b, float* out, std::size_t n);
// out[i] = im[i]² + re[i]²
void vector_magnitude_squared(const float* re, const float* im, float* out, std::size_t n);
// out[i] = a[i]²
void vector_square(const float* a, float* out, std::size_t n);
// √(Σ a[i]² / n), summed in index order in single precision; the squares are left in scratch.
// 0 when the mean is 0 (and for n = 0).
float vector_rms(const float* a, float* scratch, std::size_t n);
// out[i] = x × a[i]
void vector_scale(const float* a, float* out, float x, std::size_t n);
// out[i] = x × a[i] + b[i]
void vector_multiply_add(const float* a, const float* b, float* out, float x, std::size_t n);
// out[i] = (1 / x) × a[i], the reciprocal taken once
void vector_divide(const float* a, float* out, float x, std::size_t n);
// out[i] = x + a[i]
void vector_add_scalar(const float* a, float* out, float x, std::size_t n);
// out[i] = max(x, a[i])
void vector_max_scalar(const float* a, float* out, float x, std::size_t n);
// a[i] = ln(a[i] + 1) in place; one ERROR on "Analysis" after the array when any a[i] ≤ −1.
void vector_log1p(float* a, std::size_t n);
// out[0] = first, out[i] = out[i − 1] + (last − first) / (n − 1), accumulated in single precision;
// every element is first when first equals last.
void vector_linspace(float* out, float first, float last, std::size_t n);

}  // namespace corvane::analysis
