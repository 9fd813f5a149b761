#pragma once
// Measurements of tones in rendered audio, in double precision: the level of one frequency under
// a Blackman-Harris window, the frequency of the strongest tone near a guess (in cycles per
// sample, or in Hz at a rate), and the peak of what lies above a frequency.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace corvane::test {

// The amplitude of the component at `frequency` (cycles per sample) of x, as a sine of that
// amplitude would give it.
inline double ToneAmplitude(const std::vector<float>& x, double frequency) {
  const double pi = std::acos(-1.0);
  const std::size_t n = x.size();
  double re = 0.0;
  double im = 0.0;
  double gain = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double phase = 2.0 * pi * static_cast<double>(i) / static_cast<double>(n - 1);
    const double w = 0.35875 - 0.48829 * std::cos(phase) + 0.14128 * std::cos(2 * phase) -
                     0.01168 * std::cos(3 * phase);
    re += w * x[i] * std::cos(2.0 * pi * frequency * static_cast<double>(i));
    im -= w * x[i] * std::sin(2.0 * pi * frequency * static_cast<double>(i));
    gain += w;
  }
  return 2.0 * std::sqrt(re * re + im * im) / gain;
}

inline double Decibels(double ratio) { return 20.0 * std::log10(ratio); }

// The frequency (cycles per sample) within guess ± span where the windowed spectrum peaks, by
// golden-section search.
inline double PeakFrequency(const std::vector<float>& x, double guess, double span) {
  const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
  double low = guess - span;
  double high = guess + span;
  double a = high - ratio * (high - low);
  double b = low + ratio * (high - low);
  double fa = ToneAmplitude(x, a);
  double fb = ToneAmplitude(x, b);
  for (int i = 0; i < 60; ++i) {
    if (fa > fb) {
      high = b;
      b = a;
      fb = fa;
      a = high - ratio * (high - low);
      fa = ToneAmplitude(x, a);
    } else {
      low = a;
      a = b;
      fa = fb;
      b = low + ratio * (high - low);
      fb = ToneAmplitude(x, b);
    }
  }
  return (low + high) / 2.0;
}

// The same in Hz at that rate.
inline double PeakFrequency(const std::vector<float>& x, double rate, double guessHz,
                            double spanHz) {
  return PeakFrequency(x, guessHz / rate, spanHz / rate) * rate;
}

// The peak of x's part above `corner` Hz at that rate, after its first `settle` frames: four
// first-order bilinear high-passes in double precision, each of unit gain at half the rate (so
// ringing there shows at its full level) and −6 dB per octave below the corner.
inline double PeakAbove(const std::vector<float>& x, double rate, double corner,
                        std::size_t settle) {
  const double pi = std::acos(-1.0);
  std::vector<double> y(x.begin(), x.end());
  const double t = std::tan(pi * corner / rate);
  const double a = (1.0 - t) / (1.0 + t);
  for (int pass = 0; pass < 4; ++pass) {
    double previousIn = 0.0, previousOut = 0.0;
    for (double& v : y) {
      const double out = (1.0 + a) / 2.0 * (v - previousIn) + a * previousOut;
      previousIn = v;
      v = previousOut = out;
    }
  }
  double peak = 0.0;
  for (std::size_t i = settle; i < y.size(); ++i) peak = std::max(peak, std::abs(y[i]));
  return peak;
}

// A sine of amplitude 0.5 at `frequency` cycles per sample, in both channels.
inline void FillTone(float* left, float* right, std::size_t frames, double frequency) {
  const double pi = std::acos(-1.0);
  for (std::size_t i = 0; i < frames; ++i) {
    left[i] = right[i] = static_cast<float>(0.5 * std::sin(2.0 * pi * frequency * i));
  }
}

}  // namespace corvane::test
