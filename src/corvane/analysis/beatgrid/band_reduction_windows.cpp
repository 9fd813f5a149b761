/*
 * Reduces a power spectrum to 24 band values on a logarithmic scale. The constructor turns a table
 * of centres and widths into one weight list per band, and LogBandValues applies those lists to
 * each spectrum, so the costly geometry is worked out once. A window may reach past the spectrum:
 * the constructor then only warns, and LogBandValues cuts the window to the bins that exist.
 */
#include "corvane/analysis/beatgrid/band_reduction_windows.h"

#include <algorithm>
#include <cmath>

#include "corvane/analysis/vector_functions.h"
#include "corvane/log/log.h"

namespace corvane::analysis {
namespace {

struct Band {
  double centre;
  double width;
};

// The width is the distance from the centre to either edge, not the whole span: the last band runs
// from 10000 to 17000 Hz, which is where kTopFrequency comes from.
constexpr Band kBarkBands[BandReductionWindows::kBands] = {
    {50, 80},    {150, 100},   {250, 100},   {350, 100},   {450, 110},    {570, 120},
    {700, 140},  {840, 150},   {1000, 160},  {1170, 190},  {1370, 210},   {1600, 240},
    {1850, 280}, {2150, 320},  {2500, 380},  {2900, 450},  {3400, 550},   {4000, 700},
    {4800, 900}, {5800, 1100}, {7000, 1300}, {8500, 1800}, {10500, 2500}, {13500, 3500},
};

constexpr double kTopFrequency = 17000.0;

}  // namespace

BandWindow MakeTriangularBandWindow(double fftSize, double sampleRate, double lower, double centre,
                                    double upper) {
  // The edges use this spacing; the weights use the true bin frequencies.
  const double spacing = (sampleRate * 0.5) / (fftSize * 0.5 + 1.0);
  BandWindow window;
  // Bin 0 never gets a weight. The first band's lower edge is 50 − 80 = −30 Hz, so its floor is
  // negative and is raised to 1.
  window.first = std::max(1, static_cast<std::int32_t>(std::floor(lower / spacing)));
  const auto last = static_cast<std::int32_t>(std::ceil(upper / spacing));
  const std::int32_t count = last - window.first + 1;
  if (count <= 0) return window;
  window.weights.resize(static_cast<std::size_t>(count));
  const double binFrequency = sampleRate / fftSize;
  float sum = 0.0f;
  for (std::int32_t j = 0; j < count; ++j) {
    const double f = binFrequency * (window.first + j);
    const double weight =
        f <= centre ? (f - lower) / (centre - lower) : (upper - f) / (upper - centre);
    // Rounding the edges outwards can take in bins beyond the triangle, whose weights come out
    // negative and are cut to 0.
    window.weights[j] = static_cast<float>(std::max(0.0, weight));
    sum += window.weights[j];
  }
  for (float& weight : window.weights) weight /= sum;
  return window;
}

BandReductionWindows::BandReductionWindows(double fftSize, double sampleRate)
    : bins_(static_cast<std::size_t>(fftSize / 2) + 1) {
  for (std::size_t b = 0; b < kBands; ++b) {
    const Band& band = kBarkBands[b];
    windows_[b] = MakeTriangularBandWindow(fftSize, sampleRate, band.centre - band.width,
                                           band.centre, band.centre + band.width);
  }
  const BandWindow& top = windows_[kBands - 1];
  if (sampleRate * 0.5 <= kTopFrequency) {
    CORVANE_LOG(WARNING, log::Analysis)
        << "Band reduction windows exceed maximum frequency available due to low sampling rate. "
           "Beatgrid analysis may not function correctly.";
  } else if (top.first + static_cast<double>(top.weights.size()) - 1 >= fftSize / 2) {
    CORVANE_LOG(WARNING, log::Analysis)
        << "Band reduction windows exceed available spectrum length.";
  }
}

void BandReductionWindows::LogBandValues(const fft_results& spectrum, float* power,
                                         float* values) const {
  vector_magnitude_squared(spectrum.real.data(), spectrum.imag.data(), power, bins_);
  for (std::size_t b = 0; b < kBands; ++b) {
    const BandWindow& window = windows_[b];
    const auto first = static_cast<std::size_t>(window.first);
    float value = 0.0f;
    if (first < bins_) {
      // The weights cut off here are not made up for, so such a band reads lower; a band wholly
      // beyond the spectrum gives 0.
      const std::size_t count = std::min(bins_ - first, window.weights.size());
      for (std::size_t j = 0; j < count; ++j) value += window.weights[j] * power[first + j];
    }
    values[b] = value;
  }
  // These three steps map 0 to 0 and 1 to 1; a value of 0.1 becomes ln 11 / ln 101, about 0.52.
  vector_scale(values, values, 100.0f, kBands);
  vector_log1p(values, kBands);
  vector_scale(values, values, 1.0f / std::log(101.0f), kBands);
}

}  // namespace corvane::analysis
