/*
 * Checks the biquad filter against three independent sources: analog transfer functions, sox's own
 * biquad effect and a double-precision recursion written out here. MakeFilter gives the tests a
 * common setting, and Analytic and Reference compute what the filter should give for it. Process
 * works in place, so tests that compare output with input keep a copy first. The remaining tests
 * cover bypass, invalid settings and their logging, behaviour on the audio thread, and the silent
 * mask while the filter rings.
 */
#include "corvane/audio/signal/biquad_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/log/realtime_log.h"
#include "signal_test_support.h"
#include "support/log_capture.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"
#include "support/temp_dir.h"

namespace corvane::audio {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;
constexpr double kCentre = 1000.0;
constexpr double kQ = 0.8;
constexpr double kGainDb = 6.0;

// Indexed by the filter's type number, so the order must follow types 0 to 8.
const char* const kTypeNames[] = {"low-pass",       "high-pass", "band-pass skirt",
                                  "band-pass peak", "notch",     "all-pass",
                                  "peaking",        "low shelf", "high shelf"};

// Leaves the filter fully wet. The coefficients are not requested here: a test that reads them
// must first call UpdateCoefficients or Process.
BiquadFilter MakeFilter(int type, std::size_t sections = 1) {
  BiquadFilter filter(type, sections);
  filter.Prepare(512, kRate);
  filter.SetFrequency(kCentre);
  filter.SetQ(kQ);
  filter.SetGainDb(kGainDb);
  filter.SetMix(1.0);
  return filter;
}

// The analog prototypes the cookbook's filters come from, at s = j·tan(ω/2)/tan(ω0/2): the
// bilinear transform with the centre frequency prewarped.
std::complex<double> Analytic(int type, double hz) {
  // Scaled so that the centre frequency falls on s = j, where s² = -1. That makes each case easy
  // to check by hand at 1000 Hz.
  const std::complex<double> s(0.0, std::tan(kPi * hz / kRate) / std::tan(kPi * kCentre / kRate));
  const double q = kQ;
  // The square root of the linear gain, hence 40 and not 20: 6 dB gives a = 1.4125, and a² = 1.995
  // is the full boost.
  const double a = std::pow(10.0, kGainDb / 40.0);
  const std::complex<double> s2 = s * s;
  const std::complex<double> denominator = s2 + s / q + 1.0;
  switch (type) {
    case 0:
      return 1.0 / denominator;
    case 1:
      return s2 / denominator;
    case 2:
      // At the centre the denominator is j/q, so this peaks at q = 0.8, while the next case is
      // divided by q and peaks at 1.
      return s / denominator;
    case 3:
      return (s / q) / denominator;
    case 4:
      // Exactly zero at the centre, where s² + 1 vanishes.
      return (s2 + 1.0) / denominator;
    case 5:
      // On the imaginary axis the numerator is the conjugate of the denominator, so the magnitude
      // is 1 everywhere. A comparison of magnitudes therefore says nothing about this type's
      // phase.
      return (s2 - s / q + 1.0) / denominator;
    case 6:
      // At the centre this reduces to (a/q) / (1/(a·q)) = a², the full 6 dB; far from it the ratio
      // tends to 1.
      return (s2 + s * (a / q) + 1.0) / (s2 + s / (a * q) + 1.0);
    case 7:
      // At s = 0 this is a², the full boost, and for large s it tends to 1. The high shelf below
      // does the reverse.
      return a * (s2 + std::sqrt(a) / q * s + a) / (a * s2 + std::sqrt(a) / q * s + 1.0);
    case 8:
      return a * (a * s2 + std::sqrt(a) / q * s + 1.0) / (s2 + std::sqrt(a) / q * s + a);
  }
  return 0.0;
}

double Db(double magnitude) { return 20.0 * std::log10(magnitude); }

TEST(BiquadFilter, EveryResponseMatchesItsAnalogPrototypeWithinFiveHundredthsOfADecibel) {
  const double frequencies[] = {100.0, 700.0, 1000.0, 3000.0, 12000.0};
  // 32768 frames give the impulse response ample time to die away, so that cutting the sum off
  // there does not disturb the result.
  constexpr std::uint64_t kLength = 1 << 15;
  for (int type = 0; type <= 8; ++type) {
    SCOPED_TRACE(kTypeNames[type]);
    BiquadFilter filter = MakeFilter(type);
    AudioBuffer impulse(1, kLength);
    impulse.GetChannel(0)[0] = 1.0f;
    filter.Process(AudioBufferView(impulse));
    for (double hz : frequencies) {
      SCOPED_TRACE(hz);
      std::complex<double> response = 0.0;
      // The Fourier sum of the impulse response at one frequency, which is the filter's complex
      // gain at `hz`.
      for (std::uint64_t n = 0; n < kLength; ++n)
        response += static_cast<double>(impulse.GetChannel(0)[n]) *
                    std::polar(1.0, -2.0 * kPi * hz / kRate * static_cast<double>(n));
      const double expected = std::abs(Analytic(type, hz));
      // Taken by the notch at 1000 Hz, where the expected gain is 0 and its decibel value would be
      // minus infinity, so the magnitude itself is bounded instead.
      if (expected < 1e-3) {
        EXPECT_LT(std::abs(response), 2e-3);  // the notch's zero
      } else {
        EXPECT_NEAR(Db(std::abs(response)), Db(expected), 0.05);
      }
    }
  }
}

TEST(BiquadFilter, StoresTheCoefficientsDividedByA0) {
  BiquadFilter filter = MakeFilter(BiquadFilter::LOW_PASS);
  // No audio is processed in this test, so the coefficients have to be computed by an explicit
  // call.
  filter.UpdateCoefficients();
  const double w = 2 * kPi * kCentre / kRate;
  const double alpha = std::sin(w) / (2 * kQ);
  const double a0 = 1 + alpha;
  const BiquadFilter::Coefficients& k = filter.GetCoefficients();
  // a0 is kept as it was before the division, about 1.0816 here, while the other coefficients
  // checked are already divided by it.
  EXPECT_DOUBLE_EQ(k.a0, a0);
  EXPECT_DOUBLE_EQ(k.b0, (1 - std::cos(w)) / 2 / a0);
  EXPECT_DOUBLE_EQ(k.b1, (1 - std::cos(w)) / a0);
  EXPECT_DOUBLE_EQ(k.a1, -2 * std::cos(w) / a0);
  EXPECT_DOUBLE_EQ(k.a2, (1 - alpha) / a0);
  EXPECT_FALSE(filter.AreCoefficientsOutOfDate());
  EXPECT_TRUE(filter.AreCoefficientsValid());
}

// Raw little-endian 32-bit floats, the form sox reads and writes with "-t f32".
void WriteFloats(const std::string& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

std::vector<float> ReadFloats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  // The size is rounded down to whole floats above, so a partial value at the end of the file is
  // not copied.
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

TEST(BiquadFilter, EqualsSoxBiquadOnTheSameFloatWav) {
  corvane::test::TempDir dir;
  const AudioBuffer noise = test::Noise(1, 24000, 0.25f);
  WriteFloats(dir / "noise.f32", test::Channel(noise, 0));
  // Raw floats have no header, so sox must be told rate and channels here; the WAV then carries
  // them for the nine runs below.
  ASSERT_EQ(corvane::test::Run("sox -D -t f32 -r 48000 -c 1 '" + (dir / "noise.f32") +
                               "' -e floating-point -b 32 '" + (dir / "noise.wav") + "'"),
            0);
  for (int type = 0; type <= 8; ++type) {
    SCOPED_TRACE(kTypeNames[type]);
    BiquadFilter filter = MakeFilter(type);
    filter.UpdateCoefficients();
    const BiquadFilter::Coefficients& k = filter.GetCoefficients();
    char coefficients[512];
    // 17 significant digits bring a double back exactly when it is read again. The fourth number,
    // a0, is given as 1 because the others are already divided by it.
    std::snprintf(coefficients, sizeof coefficients, "%.17g %.17g %.17g 1 %.17g %.17g", k.b0, k.b1,
                  k.b2, k.a1, k.a2);
    const std::string out = dir / ("out" + std::to_string(type) + ".f32");
    // Discards sox's messages; a failed run still shows in the exit status.
    ASSERT_EQ(corvane::test::Run("sox -D '" + (dir / "noise.wav") + "' -t f32 '" + out +
                                 "' biquad " + coefficients + " 2>/dev/null"),
              0);
    const std::vector<float> sox = ReadFloats(out);
    AudioBuffer ours = test::Copy(noise);
    filter.Process(AudioBufferView(ours));
    // Must hold before the loop, which indexes both buffers by sox's length.
    ASSERT_EQ(sox.size(), ours.GetNumFrames());
    double worst = 0;
    for (std::size_t i = 0; i < sox.size(); ++i)
      worst = std::max(worst, std::fabs(static_cast<double>(sox[i]) - ours.GetChannel(0)[i]));
    EXPECT_LE(worst, 1e-6);
  }
}

// The same filter computed in double precision, section after section, rounded to float between.
std::vector<float> Reference(const BiquadFilter::Coefficients& k, std::vector<float> x,
                             int sections, double mix) {
  for (int s = 0; s < sections; ++s) {
    // Each section starts from silence, so the input must be passed whole, from the filter's first
    // frame, and not block by block.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float& sample : x) {
      const double in = sample;
      const double y = k.b0 * in + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
      // The recursion below keeps the unmixed y; the mix affects just what the next section
      // receives. Full wet has its own branch because in + (y - in) can round differently from y,
      // and the results are compared for equality.
      sample = static_cast<float>(mix == 1.0 ? y : in + (y - in) * mix);
      x2 = x1;
      x1 = in;
      y2 = y1;
      y1 = y;
    }
  }
  return x;
}

TEST(BiquadFilter, SharesItsSectionsAmongTheChannelsAndMixesEachSection) {
  struct Case {
    std::size_t sections;
    std::uint64_t channels;
    double mix;
    int inSeries;
  };
  // inSeries is sections divided by channels: 4 sections give each of 2 channels 2 in a row, but a
  // single channel all 4.
  const Case cases[] = {{4, 2, 1.0, 2}, {4, 1, 1.0, 4}, {2, 2, 0.3, 1}, {1, 1, 0.5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sections << " sections, " << c.channels << " channels");
    BiquadFilter filter = MakeFilter(BiquadFilter::HIGH_PASS, c.sections);
    filter.SetMix(c.mix);
    AudioBuffer buffer = test::Noise(c.channels, 700, 0.5f);
    const AudioBuffer input = test::Copy(buffer);
    // Two blocks: the state carries over.
    filter.Process(AudioBufferView::FrameRange(AudioBufferView(buffer), 0, 300));
    filter.Process(AudioBufferView::FrameRange(AudioBufferView(buffer), 300, 400));
    for (std::uint64_t ch = 0; ch < c.channels; ++ch) {
      // Compared without tolerance, so a change in the order of operations or in the rounding
      // between sections can fail here. The coefficients are read after Process, when they are up
      // to date.
      EXPECT_EQ(test::Channel(buffer, ch),
                Reference(filter.GetCoefficients(), test::Channel(input, ch), c.inSeries, c.mix));
    }
  }
}

TEST(BiquadFilter, BypassedFilterLeavesTheAudioUntouched) {
  BiquadFilter filter = MakeFilter(BiquadFilter::LOW_PASS);
  filter.SetMix(0.0);
  EXPECT_TRUE(filter.IsBypassed());
  AudioBuffer buffer = test::Noise(2, 128, 0.5f);
  const AudioBuffer input = test::Copy(buffer);
  filter.Process(AudioBufferView(buffer));
  EXPECT_TRUE(test::BitEqual(buffer, input));
  filter.SetMix(1.0);
  EXPECT_TRUE(filter.IsFullyWet());
}

TEST(BiquadFilter, InvalidSettingLogsOncePassesTheAudioAndRecoversWhenValidAgain) {
  // Emptied before the capture starts, so that lines left by earlier tests are not counted in this
  // one.
  log::DrainRealtimeLog();
  corvane::test::LogCapture capture;
  BiquadFilter filter = MakeFilter(BiquadFilter::LOW_PASS);
  AudioBuffer buffer = test::Noise(1, 64, 0.5f);
  const AudioBuffer input = test::Copy(buffer);
  filter.SetFrequency(0.0);
  filter.Process(AudioBufferView(buffer));
  EXPECT_FALSE(filter.AreCoefficientsValid());
  EXPECT_TRUE(test::BitEqual(buffer, input));
  // Still invalid at other settings beyond Nyquist: no further line.
  for (double hz : {30000.0, 36000.0, 40000.0}) {
    // Nyquist is 24000 Hz here, so all three are out of range.
    filter.SetFrequency(hz);
    filter.Process(AudioBufferView(buffer));
  }
  // One comparison covers the three blocks, since they all ran in place on the same buffer.
  EXPECT_TRUE(test::BitEqual(buffer, input));
  filter.SetFrequency(500.0);
  filter.Process(AudioBufferView(buffer));
  EXPECT_TRUE(filter.AreCoefficientsValid());
  EXPECT_FALSE(test::BitEqual(buffer, input));
  // Drained again before the capture is read, so that a line queued during Process has arrived.
  log::DrainRealtimeLog();
  // Comparing the whole list checks the count too. The line shows frequency 0, the first invalid
  // setting, and none for the three that followed.
  EXPECT_EQ(capture.Texts(google::GLOG_ERROR, "Audio"),
            std::vector<std::string>{"Invalid filter coefficients, type = 0, sample_rate = 48000, "
                                     "frequency = 0, q = 0.8, db_gain = 6"});
}

TEST(BiquadFilter, ProcessAllocatesAndLocksNothing) {
  BiquadFilter filter = MakeFilter(BiquadFilter::PEAKING, 4);
  AudioBuffer buffer = test::Noise(2, 256, 0.5f);
  // Filter, buffer and view are made before the scope opens, so their own allocations do not
  // count.
  AudioBufferView view(buffer);
  corvane::test::RealtimeScope scope;
  for (int block = 0; block < 100; ++block) {
    // A new frequency for every block, 200 to 5150 Hz, makes the coefficients change throughout
    // the measured run.
    filter.SetFrequency(200.0 + block * 50.0);
    filter.Process(view);
    if (block % 10 == 0) filter.ClearState();
  }
  filter.SetFrequency(0.0);
  filter.Process(view);  // an invalid setting, logged
  EXPECT_TRUE(corvane::test::IsRealtimeSafe(scope));
  // Comes after the check, so that the work of writing out the log is not part of what was
  // measured.
  log::DrainRealtimeLog();
}

}  // namespace
}  // namespace corvane::audio

namespace corvane::audio {
namespace {

// A channel marked silent may be skipped by whoever reads the mask, so a filter that still rings
// has to clear the mark or its tail could be lost.
TEST(BiquadFilter, ClearsTheSilentBitsOfTheChannelsItFilters) {
  BiquadFilter filter = MakeFilter(BiquadFilter::LOW_PASS, 2);
  AudioBuffer impulse(2, 64);
  impulse.GetChannel(0)[0] = impulse.GetChannel(1)[0] = 1.0f;
  filter.Process(AudioBufferView(impulse));
  // The next block is silent input, but the filter still rings.
  AudioBuffer tail(2, 64);
  AudioBufferView view(tail);
  view.Clear();
  // Makes sure the mask starts full; otherwise the last check could pass without Process having
  // changed anything.
  ASSERT_EQ(view.GetSilentMask(), AudioBufferView::kAllSilent);
  filter.Process(view);
  EXPECT_NE(tail.GetChannel(0)[0], 0.0f);
  // The value 3 is bits 0 and 1, the two channels filtered. The bits of all other channels must
  // stay set.
  EXPECT_EQ(view.GetSilentMask(), AudioBufferView::kAllSilent & ~std::uint64_t{3});
}

}  // namespace
}  // namespace corvane::audio
