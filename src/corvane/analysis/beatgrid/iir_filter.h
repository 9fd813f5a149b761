#pragma once
// A direct-form IIR filter run forwards or backwards over float arrays, and the two 4th-order
// Butterworth low-pass designs of the beat analysis' detection functions.

#include <cstddef>
#include <vector>

namespace corvane::analysis {

struct IirFilterCoefficients {
  std::vector<float> a;  // denominator, a[0] first
  std::vector<float> b;  // numerator
};

// Cut-off at half of Nyquist: the beat detection function.
IirFilterCoefficients MakeBeatDetectionFilter();
// Cut-off near 0.0874 of Nyquist: the tempo detection function.
IirFilterCoefficients MakeTempoDetectionFilter();

class IirFilter {
 public:
  explicit IirFilter(IirFilterCoefficients coefficients);

  // max(len(a) − 1, len(b)): the history one pass needs.
  std::size_t order() const { return order_; }

  // y[n] = (Σ b[j] x[n − j] − Σ_{j≥1} a[j] y[n − j]) / a[0] for n = start … length − 1; the
  // history before start must already be in x and y.
  void FilterForward(const float* x, float* y, std::size_t length, std::size_t start) const;
  // The same equation in reversed time, for n = start down to 0; the values after start must
  // already be in x and y.
  void FilterBackward(const float* x, float* y, std::size_t start) const;

  // Zero-phase filtering of u[0 … length − 1] in place (length ≥ order()): forwards from a zero
  // initial state into v (room for length floats), then backwards from a zero final state into u.
  // No padding.
  void FilterZeroPhase(float* u, float* v, std::size_t length);
  // FilterZeroPhase of four arrays at once, each of length floats, with the same floats as four
  // calls give; lanes has room for 8 × length floats. Only filters of order 4 (five coefficients
  // each); false, touching nothing, for any other.
  bool FilterZeroPhaseFour(float* const u[4], float* lanes, std::size_t length) const;

 private:
  IirFilterCoefficients coefficients_;
  std::size_t order_;
  std::vector<float> scratchX_;
  std::vector<float> scratchY_;
};

}  // namespace corvane::analysis
