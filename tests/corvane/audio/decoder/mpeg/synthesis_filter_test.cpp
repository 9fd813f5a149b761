// The synthesis filter bank against a double-precision model of the standard's procedure: a
// 1024-value V FIFO filled by the direct cosine matrixing, the U vector built from it, windowed
// with D and summed.

#include "corvane/audio/decoder/mpeg/synthesis_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace corvane::audio::mp3 {
namespace {

class IsoSynthesisModel {
 public:
  IsoSynthesisModel() : v_(1024, 0.0) {}

  // 32 subband samples in, 32 output samples out (not clamped).
  std::vector<double> Run(const std::vector<double>& s) {
    for (int i = 1023; i >= 64; --i) v_[i] = v_[i - 64];
    for (int i = 0; i < 64; ++i) {
      double sum = 0.0;
      for (int k = 0; k < 32; ++k) sum += std::cos((16 + i) * (2 * k + 1) * M_PI / 64.0) * s[k];
      v_[i] = sum;
    }
    double u[512];
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 32; ++j) {
        u[i * 64 + j] = v_[i * 128 + j];
        u[i * 64 + 32 + j] = v_[i * 128 + 96 + j];
      }
    }
    const auto& d = SynthesisFilter::Window();
    std::vector<double> out(32, 0.0);
    for (int j = 0; j < 32; ++j) {
      for (int i = 0; i < 16; ++i) out[j] += u[j + 32 * i] * static_cast<double>(d[j + 32 * i]);
    }
    return out;
  }

 private:
  std::vector<double> v_;
};

// Runs the filter on one slot of inputs and returns its 32 outputs.
std::vector<float> RunFilter(SynthesisFilter& filter, const std::vector<double>& s) {
  for (int k = 0; k < 32; ++k) filter.SetInput(k, static_cast<float>(s[k]));
  std::vector<float> left(32, 99.0f);
  std::vector<float> right(32, 99.0f);
  float* outputs[2] = {left.data(), right.data()};
  EXPECT_EQ(filter.Synthesize(outputs), 32);
  EXPECT_EQ(outputs[filter.OutputChannel()],
            (filter.OutputChannel() == 0 ? left : right).data() + 32);
  return filter.OutputChannel() == 0 ? left : right;
}

TEST(SynthesisFilterTest, WindowHasTheStandardsAnchorValues) {
  const auto& d = SynthesisFilter::Window();
  EXPECT_EQ(d[0], 0.0f);
  EXPECT_NEAR(d[1], -0.000015259, 5e-10);
  EXPECT_NEAR(d[256], 1.144989014, 5e-10);
  EXPECT_NEAR(d[255], -1.144287109, 5e-10);
  EXPECT_NEAR(d[257], 1.144287109, 5e-10);
  EXPECT_NEAR(d[511], 0.000015259, 5e-10);
  EXPECT_NEAR(d[64], 0.003250122, 5e-10);
  // The prototype is symmetric about 256: D[512 - n] = D[n] x (-1)^(block of n + block of 512-n).
  for (int n = 1; n < 256; ++n) {
    SCOPED_TRACE(n);
    const float sign = (((n / 64) + ((512 - n) / 64)) & 1) != 0 ? -1.0f : 1.0f;
    EXPECT_EQ(d[512 - n], sign * d[n]);
  }
}

// Analysis (the standard's encoder filter bank, window C = D / 32) followed by our synthesis
// reconstructs the input delayed by 481 samples: this fails for any wrong window sign or
// matrixing.
TEST(SynthesisFilterTest, AnalysisThenSynthesisReconstructsTheInput) {
  const auto& d = SynthesisFilter::Window();
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 0.1);
  const int slots = 120;
  std::vector<double> input(32 * slots);
  for (double& x : input) x = noise(random);

  std::vector<double> fifo(512, 0.0);
  SynthesisFilter filter(0);
  std::vector<float> output;
  for (int t = 0; t < slots; ++t) {
    for (int i = 511; i >= 32; --i) fifo[i] = fifo[i - 32];
    for (int i = 0; i < 32; ++i) fifo[i] = input[t * 32 + 31 - i];
    double y[64];
    for (int i = 0; i < 64; ++i) {
      y[i] = 0.0;
      for (int j = 0; j < 8; ++j) y[i] += d[i + 64 * j] / 32.0 * fifo[i + 64 * j];
    }
    std::vector<double> s(32);
    for (int i = 0; i < 32; ++i) {
      s[i] = 0.0;
      for (int k = 0; k < 64; ++k) s[i] += std::cos((2 * i + 1) * (k - 16) * M_PI / 64.0) * y[k];
    }
    const auto out = RunFilter(filter, s);
    output.insert(output.end(), out.begin(), out.end());
  }
  double worst = 0.0;
  for (int n = 1000; n < 32 * slots; ++n) {
    worst = std::max(worst, std::fabs(output[n] - input[n - 481]));
  }
  EXPECT_LT(worst, 1e-4);
}

TEST(SynthesisFilterTest, MatchesTheDoublePrecisionModel) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> value(-0.05, 0.05);
  SynthesisFilter filter(0);
  IsoSynthesisModel model;
  double worst = 0.0;
  for (int slot = 0; slot < 400; ++slot) {
    std::vector<double> s(32);
    for (double& x : s) x = static_cast<float>(value(random));
    // Quieter and louder slots, and slots with single subbands, all within the clamp.
    if (slot % 7 == 3) {
      std::fill(s.begin(), s.end(), 0.0);
      s[slot % 32] = 0.3;
    }
    const auto expected = model.Run(s);
    const auto actual = RunFilter(filter, s);
    for (int j = 0; j < 32; ++j) {
      ASSERT_LT(std::fabs(expected[j]), 1.0);
      worst = std::max(worst, std::fabs(actual[j] - expected[j]));
    }
  }
  EXPECT_LT(worst, 1e-6);
}

TEST(SynthesisFilterTest, ResetForgetsTheHistory) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> value(-0.05, 0.05);
  SynthesisFilter filter(1);
  for (int slot = 0; slot < 20; ++slot) {
    std::vector<double> s(32);
    for (double& x : s) x = value(random);
    RunFilter(filter, s);
  }
  filter.Reset();
  EXPECT_EQ(filter.WritePosition(), 15);
  // Zero input after a reset gives exactly zero output.
  for (int slot = 0; slot < 20; ++slot) {
    for (float x : RunFilter(filter, std::vector<double>(32, 0.0))) ASSERT_EQ(x, 0.0f);
  }
  // And a fresh model agrees again from the first slot on.
  filter.Reset();
  IsoSynthesisModel model;
  for (int slot = 0; slot < 30; ++slot) {
    std::vector<double> s(32);
    for (double& x : s) x = static_cast<float>(value(random));
    const auto expected = model.Run(s);
    const auto actual = RunFilter(filter, s);
    for (int j = 0; j < 32; ++j) ASSERT_NEAR(actual[j], expected[j], 1e-6);
  }
}

TEST(SynthesisFilterTest, OutputIsClampedToFullScale) {
  SynthesisFilter filter(0);
  IsoSynthesisModel model;
  bool sawHigh = false;
  bool sawLow = false;
  for (int slot = 0; slot < 64; ++slot) {
    std::vector<double> s(32, 0.0);
    s[0] = (slot / 8) % 2 == 0 ? 20.0 : -20.0;
    const auto expected = model.Run(s);
    const auto actual = RunFilter(filter, s);
    for (int j = 0; j < 32; ++j) {
      if (expected[j] > 1.0) {
        ASSERT_EQ(actual[j], 1.0f);
        sawHigh = true;
      } else if (expected[j] < -1.0) {
        ASSERT_EQ(actual[j], -1.0f);
        sawLow = true;
      } else {
        ASSERT_NEAR(actual[j], expected[j], 1e-5);
      }
    }
  }
  EXPECT_TRUE(sawHigh);
  EXPECT_TRUE(sawLow);
}

TEST(SynthesisFilterTest, NonFiniteInputsAreStoredAsZero) {
  SynthesisFilter filter(0);
  filter.SetInput(0, std::numeric_limits<float>::infinity());
  filter.SetInput(1, std::numeric_limits<float>::quiet_NaN());
  filter.SetInput(2, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(filter.Inputs()[0], 0.0f);
  EXPECT_EQ(filter.Inputs()[1], 0.0f);
  EXPECT_EQ(filter.Inputs()[2], 0.0f);
  filter.SetInput(3, 0.25f);
  EXPECT_EQ(filter.Inputs()[3], 0.25f);
}

TEST(SynthesisFilterTest, WritePositionCyclesThroughSixteenSlots) {
  SynthesisFilter filter(0);
  std::vector<float> out(32 * 16);
  float* outputs[2] = {out.data(), out.data()};
  const int start = filter.WritePosition();
  for (int call = 1; call <= 16; ++call) {
    filter.Synthesize(outputs);
    EXPECT_EQ(filter.WritePosition(), (start + call) % 16);
  }
  EXPECT_EQ(filter.WritePosition(), start);
}

// The granule path (eight slots side by side) gives bit for bit what 18 single slots give, with
// loud, quiet and non-finite values and over several granules, for either output channel.
TEST(SynthesisFilterTest, GranuleEqualsItsSlotsOneByOne) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-1.5f, 1.5f);
  for (int channel = 0; channel < 2; ++channel) {
    SynthesisFilter slotwise(channel);
    SynthesisFilter granulewise(channel);
    for (int granule = 0; granule < 6; ++granule) {
      std::vector<float> spectrum(18 * 32);
      for (float& x : spectrum) x = value(random) * (granule % 3 == 2 ? 1e-3f : 1.0f);
      spectrum[18 * 3 + 5] = std::numeric_limits<float>::infinity();
      spectrum[18 * 30 + 17] = std::numeric_limits<float>::quiet_NaN();
      spectrum[18 * 0 + 9] = -0.0f;
      std::vector<float> expected(18 * 32);
      std::vector<float> actual(18 * 32, 99.0f);
      float* one[2] = {expected.data(), expected.data()};
      for (int slot = 0; slot < 18; ++slot) {
        for (int k = 0; k < 32; ++k) slotwise.SetInput(k, spectrum[18 * k + slot]);
        slotwise.Synthesize(one);
      }
      float* all[2] = {actual.data(), actual.data()};
      ASSERT_EQ(granulewise.SynthesizeGranule(spectrum.data(), all), 18 * 32);
      EXPECT_EQ(all[channel], actual.data() + 18 * 32);
      EXPECT_EQ(granulewise.WritePosition(), slotwise.WritePosition());
      for (int i = 0; i < 18 * 32; ++i) {
        ASSERT_EQ(std::memcmp(&actual[i], &expected[i], sizeof(float)), 0)
            << "granule " << granule << " sample " << i;
      }
    }
  }
}

}  // namespace
}  // namespace corvane::audio::mp3
