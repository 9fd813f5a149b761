#include "corvane/analysis/beatgrid/iir_filter.h"

#include <xmmintrin.h>

#include <algorithm>

namespace corvane::analysis {

IirFilterCoefficients MakeBeatDetectionFilter() {
  return {{1.0f, -7.81009021e-06f, 0.48602882f, -1.63789582e-06f, 0.0176648013f},
          {0.0939802602f, 0.375921041f, 0.563881576f, 0.375921041f, 0.0939802602f}};
}

IirFilterCoefficients MakeTempoDetectionFilter() {
  return {{1.0f, -3.28338122f, 4.09590149f, -2.29503512f, 0.486585051f},
          {0.000254399987f, 0.00101759005f, 0.00152637996f, 0.00101759005f, 0.000254399987f}};
}

IirFilter::IirFilter(IirFilterCoefficients coefficients)
    : coefficients_(std::move(coefficients)),
      order_(std::max(coefficients_.a.empty() ? 0 : coefficients_.a.size() - 1,
                      coefficients_.b.size())),
      scratchX_(2 * order_, 0.0f),
      scratchY_(2 * order_, 0.0f) {}

namespace {

// The fourth-order filters of the detection functions with their coefficients held in registers
// (the outputs could otherwise alias them); each output sums its terms in the general loops' order,
// and a leading coefficient of 1 divides nothing.
struct FourthOrder {
  float b0, b1, b2, b3, b4, a1, a2, a3, a4, a0;

  explicit FourthOrder(const IirFilterCoefficients& c)
      : b0(c.b[0]),
        b1(c.b[1]),
        b2(c.b[2]),
        b3(c.b[3]),
        b4(c.b[4]),
        a1(c.a[1]),
        a2(c.a[2]),
        a3(c.a[3]),
        a4(c.a[4]),
        a0(c.a[0]) {}

  static bool Fits(const IirFilterCoefficients& c) { return c.a.size() == 5 && c.b.size() == 5; }

  // x[0], x[s], ... x[4s] and y[s], ... y[4s] are the terms in order; s is -1 forwards, +1 back.
  float Output(const float* x, const float* y, std::ptrdiff_t s) const {
    float feedForward = 0.0f;
    feedForward += b0 * x[0];
    feedForward += b1 * x[s];
    feedForward += b2 * x[2 * s];
    feedForward += b3 * x[3 * s];
    feedForward += b4 * x[4 * s];
    float feedBack = 0.0f;
    feedBack += a1 * y[s];
    feedBack += a2 * y[2 * s];
    feedBack += a3 * y[3 * s];
    feedBack += a4 * y[4 * s];
    const float value = feedForward - feedBack;
    return a0 == 1.0f ? value : value / a0;
  }
};

// FourthOrder's arithmetic on four interleaved arrays: each lane is one array's filter.
struct FourthOrderLanes {
  __m128 b0, b1, b2, b3, b4, a1, a2, a3, a4, a0;
  bool divide;

  explicit FourthOrderLanes(const FourthOrder& f)
      : b0(_mm_set1_ps(f.b0)),
        b1(_mm_set1_ps(f.b1)),
        b2(_mm_set1_ps(f.b2)),
        b3(_mm_set1_ps(f.b3)),
        b4(_mm_set1_ps(f.b4)),
        a1(_mm_set1_ps(f.a1)),
        a2(_mm_set1_ps(f.a2)),
        a3(_mm_set1_ps(f.a3)),
        a4(_mm_set1_ps(f.a4)),
        a0(_mm_set1_ps(f.a0)),
        divide(f.a0 != 1.0f) {}

  // x and y point at four floats a step; s steps of four floats, -4 forwards, +4 back.
  __m128 Output(const float* x, const float* y, std::ptrdiff_t s) const {
    __m128 feedForward = _mm_setzero_ps();
    feedForward = _mm_add_ps(feedForward, _mm_mul_ps(b0, _mm_loadu_ps(x)));
    feedForward = _mm_add_ps(feedForward, _mm_mul_ps(b1, _mm_loadu_ps(x + s)));
    feedForward = _mm_add_ps(feedForward, _mm_mul_ps(b2, _mm_loadu_ps(x + 2 * s)));
    feedForward = _mm_add_ps(feedForward, _mm_mul_ps(b3, _mm_loadu_ps(x + 3 * s)));
    feedForward = _mm_add_ps(feedForward, _mm_mul_ps(b4, _mm_loadu_ps(x + 4 * s)));
    __m128 feedBack = _mm_setzero_ps();
    feedBack = _mm_add_ps(feedBack, _mm_mul_ps(a1, _mm_loadu_ps(y + s)));
    feedBack = _mm_add_ps(feedBack, _mm_mul_ps(a2, _mm_loadu_ps(y + 2 * s)));
    feedBack = _mm_add_ps(feedBack, _mm_mul_ps(a3, _mm_loadu_ps(y + 3 * s)));
    feedBack = _mm_add_ps(feedBack, _mm_mul_ps(a4, _mm_loadu_ps(y + 4 * s)));
    const __m128 value = _mm_sub_ps(feedForward, feedBack);
    return divide ? _mm_div_ps(value, a0) : value;
  }
};

}  // namespace

void IirFilter::FilterForward(const float* x, float* y, std::size_t length,
                              std::size_t start) const {
  const std::vector<float>& a = coefficients_.a;
  const std::vector<float>& b = coefficients_.b;
  if (FourthOrder::Fits(coefficients_) && start >= 4) {
    const FourthOrder filter(coefficients_);
    for (std::size_t n = start; n < length; ++n) y[n] = filter.Output(x + n, y + n, -1);
    return;
  }
  for (std::size_t n = start; n < length; ++n) {
    float feedForward = 0.0f;
    for (std::size_t j = 0; j < b.size(); ++j) feedForward += b[j] * x[n - j];
    float feedBack = 0.0f;
    for (std::size_t j = 1; j < a.size(); ++j) feedBack += a[j] * y[n - j];
    y[n] = (feedForward - feedBack) / a[0];
  }
}

void IirFilter::FilterBackward(const float* x, float* y, std::size_t start) const {
  const std::vector<float>& a = coefficients_.a;
  const std::vector<float>& b = coefficients_.b;
  if (FourthOrder::Fits(coefficients_)) {
    const FourthOrder filter(coefficients_);
    for (std::size_t n = start + 1; n-- > 0;) y[n] = filter.Output(x + n, y + n, 1);
    return;
  }
  for (std::size_t n = start + 1; n-- > 0;) {
    float feedForward = 0.0f;
    for (std::size_t j = 0; j < b.size(); ++j) feedForward += b[j] * x[n + j];
    float feedBack = 0.0f;
    for (std::size_t j = 1; j < a.size(); ++j) feedBack += a[j] * y[n + j];
    y[n] = (feedForward - feedBack) / a[0];
  }
}

void IirFilter::FilterZeroPhase(float* u, float* v, std::size_t length) {
  const std::size_t n = order_;
  if (n == 0 || length < n) return;
  float* x = scratchX_.data();
  float* y = scratchY_.data();
  // Forwards: the first n outputs behind n zeros of history.
  std::fill(x, x + 2 * n, 0.0f);
  std::fill(y, y + 2 * n, 0.0f);
  std::copy(u, u + n, x + n);
  FilterForward(x, y, 2 * n, n);
  std::copy(y + n, y + 2 * n, v);
  FilterForward(u, v, length, n);
  // Backwards: the last n outputs ahead of n zeros of future.
  std::fill(x, x + 2 * n, 0.0f);
  std::fill(y, y + 2 * n, 0.0f);
  std::copy(v + length - n, v + length, x);
  FilterBackward(x, y, n - 1);
  std::copy(y, y + n, u + length - n);
  if (length > n) FilterBackward(v, u, length - n - 1);
}

bool IirFilter::FilterZeroPhaseFour(float* const u[4], float* lanes, std::size_t length) const {
  if (!FourthOrder::Fits(coefficients_)) return false;
  // The history FilterZeroPhase keeps: order() of such a filter, the five numerator terms.
  constexpr std::size_t n = 5;
  if (length < n) return true;  // as FilterZeroPhase: nothing to do
  const FourthOrderLanes filter{FourthOrder(coefficients_)};
  // The four arrays interleaved, backwards and forwards.
  float* lu = lanes;
  float* lv = lanes + 4 * length;
  for (std::size_t k = 0; k < length; ++k) {
    for (std::size_t lane = 0; lane < 4; ++lane) lu[4 * k + lane] = u[lane][k];
  }
  // The steps of FilterZeroPhase, four floats a sample.
  float x[4 * 2 * n] = {};
  float y[4 * 2 * n] = {};
  std::copy(lu, lu + 4 * n, x + 4 * n);
  for (std::size_t k = n; k < 2 * n; ++k)
    _mm_storeu_ps(y + 4 * k, filter.Output(x + 4 * k, y + 4 * k, -4));
  std::copy(y + 4 * n, y + 8 * n, lv);
  for (std::size_t k = n; k < length; ++k)
    _mm_storeu_ps(lv + 4 * k, filter.Output(lu + 4 * k, lv + 4 * k, -4));
  std::fill(x, x + 8 * n, 0.0f);
  std::fill(y, y + 8 * n, 0.0f);
  std::copy(lv + 4 * (length - n), lv + 4 * length, x);
  for (std::size_t k = n; k-- > 0;)
    _mm_storeu_ps(y + 4 * k, filter.Output(x + 4 * k, y + 4 * k, 4));
  std::copy(y, y + 4 * n, lu + 4 * (length - n));
  if (length > n) {
    for (std::size_t k = length - n; k-- > 0;)
      _mm_storeu_ps(lu + 4 * k, filter.Output(lv + 4 * k, lu + 4 * k, 4));
  }
  for (std::size_t k = 0; k < length; ++k) {
    for (std::size_t lane = 0; lane < 4; ++lane) u[lane][k] = lu[4 * k + lane];
  }
  return true;
}

}  // namespace corvane::analysis
