#include "corvane/analysis/beatgrid/iir_filter.h"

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

void IirFilter::FilterForward(const float* x, float* y, std::size_t length,
                              std::size_t start) const {
  const std::vector<float>& a = coefficients_.a;
  const std::vector<float>& b = coefficients_.b;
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

}  // namespace corvane::analysis
