// The critical-band windows against the numpy model, their warnings, and the log band values.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "corvane/analysis/beatgrid/band_reduction_windows.h"
#include "onset_reference.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::analysis {
namespace {

// Each case builds the windows in C++ and in the model and compares them bin by bin. The first
// bins and the lengths must match exactly, the weights to within 1e-6.
TEST(BandReductionWindows, MatchTheModelAtEveryAnalysisRate) {
  struct Case {
    double rate, fftSize;
  };
  // The FFT sizes the beatgrid analyser uses at these rates.
  const Case cases[] = {{22050, 512}, {44100, 1024}, {48000, 1024}, {96000, 2048}};
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    test::LogCapture capture;
    // The constructor does the logging, so the capture has to exist before the windows are built.
    const BandReductionWindows windows(c.fftSize, c.rate);
    // 22.05 kHz has no room for the top band: warned, built all the same.
    EXPECT_EQ(capture.Count(google::GLOG_WARNING, "Analysis"), c.rate * 0.5 <= 17000 ? 1 : 0);
    const std::string out = dir / "windows.txt";
    onset_test::RunReference("windows " + std::to_string(c.fftSize) + " " + std::to_string(c.rate) +
                             " > " + out);
    // A row is the first bin followed by the weights, hence one number more than the window has
    // weights, and weight j sits in column j + 1.
    const auto rows = onset_test::ReadRows(out);
    ASSERT_EQ(rows.size(), 24u);
    for (std::size_t b = 0; b < 24; ++b) {
      const BandWindow& window = windows.windows()[b];
      ASSERT_EQ(window.first, static_cast<std::int32_t>(rows[b][0])) << b;
      ASSERT_EQ(window.weights.size() + 1, rows[b].size()) << b;
      float sum = 0.0f;
      for (std::size_t j = 0; j < window.weights.size(); ++j) {
        EXPECT_NEAR(window.weights[j], rows[b][j + 1], 1e-6) << b << " " << j;
        sum += window.weights[j];
      }
      // Weights that sum to 1 make a flat spectrum of power 1 give a band power of 1, which the
      // log band value test below relies on.
      EXPECT_NEAR(sum, 1.0f, 1e-5) << b;
    }
  }
}

TEST(BandReductionWindows, EdgesAt44100With1024Points) {
  const BandReductionWindows windows(1024, 44100);
  // 1024 / 2 + 1 bins, with both DC and Nyquist counted.
  EXPECT_EQ(windows.bins(), 513u);
  EXPECT_EQ(windows.windows()[0].first, 1);  // −30 Hz clamped
  const BandWindow& top = windows.windows()[23];
  EXPECT_EQ(top.first + static_cast<std::int32_t>(top.weights.size()) - 1, 396);
  // The bin width is 22050 / 513, about 42.98 Hz, and 10000 / 42.98 is about 232.65, so the window
  // starts at bin 232. Ending at bin 396, it holds 165 weights.
  EXPECT_EQ(top.first, static_cast<std::int32_t>(std::floor(10000 / (22050.0 / 513))));
}

TEST(BandReductionWindows, WarnAtLowRatesAndWhenTheSpectrumIsTooShort) {
  {
    test::LogCapture capture;
    BandReductionWindows windows(512, 32000);
    // The whole list of messages is compared, so a second warning, such as the one about the
    // spectrum length, would fail the test.
    EXPECT_EQ(capture.Texts(google::GLOG_WARNING, "Analysis"),
              std::vector<std::string>{
                  "Band reduction windows exceed maximum frequency available due to low "
                  "sampling rate. Beatgrid analysis may not function correctly."});
    EXPECT_EQ(windows.windows().size(), 24u);
  }
  {
    // 34 kHz is still low: its Nyquist is exactly 17 kHz.
    test::LogCapture capture;
    BandReductionWindows windows(1024, 34000);
    EXPECT_EQ(capture.Count(google::GLOG_WARNING, "Analysis"), 1);
  }
  {
    // 64 points at 36 kHz: the top window reaches bin 32 = N/2.
    test::LogCapture capture;
    // Nyquist is 18 kHz here, above the 17 kHz limit, so the low-rate warning must stay out and
    // only the length warning appears.
    BandReductionWindows windows(64, 36000);
    EXPECT_EQ(capture.Texts(google::GLOG_WARNING, "Analysis"),
              std::vector<std::string>{"Band reduction windows exceed available spectrum length."});
  }
}

// Only the real parts are set, to the square root of the power; the imaginary parts must start at
// zero for each bin to have exactly this power.
fft_results FlatSpectrum(std::size_t bins, float power) {
  fft_results spectrum(static_cast<std::uint32_t>(bins));
  for (std::size_t k = 0; k < bins; ++k) spectrum.real[k] = std::sqrt(power);
  return spectrum;
}

TEST(BandReductionWindows, LogBandValuesCompressAndNormalise) {
  const BandReductionWindows windows(1024, 44100);
  std::vector<float> power(513), values(24);
  // A band value is log(1 + 100 p) / log(101), so band power 0 maps to 0 and band power 1 maps to
  // 1.
  const float norm = 1.0f / std::log(101.0f);

  windows.LogBandValues(FlatSpectrum(513, 1.0f), power.data(), values.data());
  for (float v : values) EXPECT_NEAR(v, 1.0f, 1e-6);
  EXPECT_EQ(power[7], 1.0f);

  windows.LogBandValues(FlatSpectrum(513, 0.0f), power.data(), values.data());
  for (float v : values) EXPECT_EQ(v, 0.0f);

  // Power only in bin 10: band values follow its weight in each window.
  fft_results spectrum(513);
  // The power is 0.5 squared, 0.25, and comes from the imaginary part, which the flat spectra
  // leave untested. A window with weight 0.1 at bin 10 would give log(3.5) / log(101), about
  // 0.271.
  spectrum.imag[10] = 0.5f;
  windows.LogBandValues(spectrum, power.data(), values.data());
  for (std::size_t b = 0; b < 24; ++b) {
    const BandWindow& window = windows.windows()[b];
    // Signed, because windows that start above bin 10 give a negative offset: the top one starts
    // at 232, so j is -222 and the expected weight is 0.
    const std::int64_t j = 10 - window.first;
    const double weight =
        j >= 0 && j < static_cast<std::int64_t>(window.weights.size()) ? window.weights[j] : 0.0;
    EXPECT_NEAR(values[b], std::log1p(100.0 * weight * 0.25) * norm, 1e-6) << b;
  }
}

TEST(BandReductionWindows, WindowsPastTheSpectrumAreCut) {
  test::LogCapture capture;
  // At 32 kHz the top window runs past Nyquist.
  const BandReductionWindows windows(512, 32000);
  std::vector<float> power(257), values(24);
  windows.LogBandValues(FlatSpectrum(257, 1.0f), power.data(), values.data());
  const BandWindow& top = windows.windows()[23];
  // Bins first to 256 exist, which is 257 - first of them; a window starting at bin 160 would keep
  // 97 weights.
  const std::size_t inside = 257 - static_cast<std::size_t>(top.first);
  // Proves that the window really overruns the spectrum, and keeps the iterator range below within
  // the weights.
  ASSERT_LT(inside, top.weights.size());
  const float sum = std::accumulate(top.weights.begin(), top.weights.begin() + inside, 0.0f);
  // The weights left over are not scaled back up to a sum of 1, so even a flat spectrum of power 1
  // stays below 1 in this band.
  EXPECT_NEAR(values[23], std::log1p(100.0 * sum) / std::log(101.0), 1e-6);
  EXPECT_LT(values[23], 1.0f);
}

}  // namespace
}  // namespace corvane::analysis
