// The resampler: its tables, its cut-off, its kernel against a double-precision model, refused
// channel layouts, and the quality its own kernel gives at a step of 2.
#include "corvane/audio/signal/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "corvane/log/realtime_log.h"
#include "support/log_capture.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"
#include "support/tone_measure.h"

namespace corvane::audio {
namespace {

// The kernel in double precision from the definitions: tables of 4102 entries read by linear
// interpolation, 20 taps around p − 1, normalised by the sum of the weights.
class Model {
 public:
  // Entry i of the sinc table is sin(πt)/(πt) at t = i / 410, and the window falls from 1 at entry
  // 0 to 0 at entry 4100, ten zero crossings out. Entry 4101 exists so that Read can take table[i
  // + 1] when the index is exactly 4100.
  Model() : sinc_(4102), window_(4102) {
    const double pi = std::acos(-1.0);
    // Set by hand, since the formula would be 0 / 0 here.
    sinc_[0] = 1.0;
    for (int i = 1; i < 4102; ++i)
      sinc_[i] = std::sin(i * pi / 4100.0 * 10.0) / (i * pi / 4100.0 * 10.0);
    for (int i = 0; i < 4102; ++i) window_[i] = (std::cos(i * pi / 4100.0) + 1.0) / 2.0;
  }

  // The output at position p of x for cut-off c.
  double At(const std::vector<double>& x, double p, double c) const {
    // For p = 20.25, d is 20 and f is 0.25, so the taps are x[10] to x[29] around the centre
    // 19.25. Taps k = −1 and k = 0 are the nearest, at distances 0.25 and 0.75.
    const double d = std::floor(p);
    const double f = p - d;
    double weights = 0.0;
    double sum = 0.0;
    for (int k = -10; k < 10; ++k) {
      const double distance = std::fabs((d + k) - (p - 1.0));  // from the centre p − 1
      // Checks the general distance against the form written separately for the two sides of the
      // centre. When f is 0, tap k = 9 is at distance 10, which is table index 4100, the largest
      // that Read is given.
      ASSERT_NEAR_RETURN(distance, k < 0 ? f - 1.0 - k : k + 1.0 - f);
      // The cut-off scales the sinc's index alone. A lower c stretches the sinc while the window,
      // and so the number of taps, stays the same.
      const double w = Read(window_, distance * 410.0) * Read(sinc_, distance * 410.0 * c);
      weights += w;
      // A negative k wraps when it is converted to std::size_t, and the addition wraps it back.
      // The index is right as long as d is at least 10 and d + 9 is within x.
      sum += w * x[static_cast<std::size_t>(d) + k];
    }
    // Dividing by the weights gives a constant input unit gain, whatever f and c are.
    return sum / weights;
  }

 private:
  // A function and not a gtest ASSERT_ macro, because those return without a value and At returns
  // a double. A mismatch is recorded and the sum goes on.
  static void ASSERT_NEAR_RETURN(double a, double b) { EXPECT_NEAR(a, b, 1e-9); }
  // The index must be at least 0 and below 4101, as the entry after it is read too. Index 102.5
  // gives the mean of entries 102 and 103.
  static double Read(const std::vector<double>& table, double index) {
    const double whole = std::floor(index);
    const auto i = static_cast<std::size_t>(whole);
    return table[i] + (index - whole) * (table[i + 1] - table[i]);
  }

  std::vector<double> sinc_;
  std::vector<double> window_;
};

TEST(Resampler, TablesHoldTheSincAndTheHalfRaisedCosine) {
  const float* sinc = Resampler::SincTable();
  const float* window = Resampler::WindowTable();
  const double pi = std::acos(-1.0);
  struct Spot {
    int index;
    double sinc;
    double window;
  };
  // Index / 410 is the sinc's argument and index / 4100 the window's share of π. Index 615 is 1.5
  // zero crossings out, so the sinc is sin(1.5π) / (1.5π) = −2 / (3π), and the window uses 0.15π.
  // Index 4101 is the extra entry behind the window's end.
  const Spot spots[] = {
      {0, 1.0, 1.0},
      {205, 2.0 / pi, (std::cos(pi / 20.0) + 1.0) / 2.0},
      {410, 0.0, (std::cos(pi / 10.0) + 1.0) / 2.0},
      {615, -2.0 / (3.0 * pi), (std::cos(0.15 * pi) + 1.0) / 2.0},
      {1025, std::sin(2.5 * pi) / (2.5 * pi), (std::cos(pi / 4.0) + 1.0) / 2.0},
      {2050, 0.0, 0.5},
      {4100, 0.0, 0.0},
      {4101, std::sin(4101 * pi / 410.0) / (4101 * pi / 410.0),
       (std::cos(4101 * pi / 4100.0) + 1.0) / 2.0},
  };
  for (const Spot& s : spots) {
    SCOPED_TRACE(s.index);
    EXPECT_NEAR(sinc[s.index], s.sinc, 1e-7);
    EXPECT_NEAR(window[s.index], s.window, 1e-7);
  }
  EXPECT_EQ(sinc[0], 1.0f);
  EXPECT_EQ(window[0], 1.0f);
  EXPECT_EQ(window[2050], 0.5f);
  // Zero crossings every 410 entries, ten over the table.
  int crossings = 0;
  for (std::size_t i = 1; i < Resampler::kTableSize - 1; ++i) {
    // Zero counts as not positive. Entry 4100 may therefore round to either side of zero and its
    // crossing is still counted once, between 4099 and 4101.
    if ((sinc[i] > 0.0f) != (sinc[i + 1] > 0.0f)) ++crossings;
  }
  EXPECT_EQ(crossings, 10);
}

TEST(Resampler, CutOffFollowsTheMeanStepInStepsOf1Over410) {
  struct Case {
    double step;
    int entries;  // cut-off × 410
  };
  // Steps no larger than 1 in size share one cut-off, the sign of the step makes no difference,
  // and very large steps end at 0 rather than below it.
  const Case cases[] = {{1.0, 397}, {-1.0, 397}, {0.5, 397}, {0.91875, 397}, {1.5, 261},
                        {2.0, 192}, {-2.0, 192}, {4.0, 90},  {33.0, 0},      {100.0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    EXPECT_DOUBLE_EQ(Resampler::CutOff(c.step), c.entries / 410.0);
    std::vector<double> positions(64);
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = 20.25 + c.step * i;
    // The fallback step of 1.0 differs from most of the steps here, so using it in place of the
    // positions' own step would give the wrong cut-off.
    EXPECT_DOUBLE_EQ(Resampler::CutOff(positions.data(), positions.size(), 1.0), c.entries / 410.0);
  }
  // One output frame has no step: it takes the one it is given (1 by default).
  const double one = 30.5;
  EXPECT_DOUBLE_EQ(Resampler::CutOff(&one, 1, 1.0), 397 / 410.0);
  EXPECT_DOUBLE_EQ(Resampler::CutOff(&one, 1, 2.0), 192 / 410.0);
  EXPECT_DOUBLE_EQ(Resampler::CutOff(&one, 1, -2.0), 192 / 410.0);
}

TEST(Resampler, KernelMatchesTheDoublePrecisionModel) {
  constexpr std::size_t kInput = 4096;
  std::mt19937 random(162);
  std::uniform_real_distribution<double> sample(-1.0, 1.0);
  AudioBuffer input(2, kInput);
  std::vector<double> left(kInput), right(kInput);
  for (std::size_t i = 0; i < kInput; ++i) {
    left[i] = sample(random);
    right[i] = sample(random);
    input.GetChannel(0)[i] = static_cast<float>(left[i]);
    input.GetChannel(1)[i] = static_cast<float>(right[i]);
    // Takes back the value rounded to float, so that the model and the resampler work on identical
    // input and rounding of the samples does not count as kernel error.
    left[i] = input.GetChannel(0)[i];
    right[i] = input.GetChannel(1)[i];
  }
  const Model model;
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  double worst = 0.0;
  for (double step : {0.5, 0.91875, 1.0, 1.5, 2.0, 4.0, 40.0, -1.3, -2.0}) {
    SCOPED_TRACE(step);
    for (std::size_t wanted : {std::size_t{1}, std::size_t{2}, std::size_t{37}, std::size_t{200}}) {
      // Every tap of every position within the input block.
      const std::size_t n = std::min<std::size_t>(wanted, 3800 / std::fabs(step) + 1);
      // Limits the travel to about 3800 frames. At step 40 the 200 wanted become 96, which end at
      // most at 110 + 95 × 40 = 3910, with the last tap at 3919 of 4096. Backwards, the lowest
      // position stays near 100, clear of the ten taps before it.
      std::vector<double> positions(n);
      const double start =
          step > 0 ? 10.0 + fraction(random) * 100.0 : 4000.0 - fraction(random) * 100.0;
      for (std::size_t i = 0; i < n; ++i) positions[i] = start + step * static_cast<double>(i);
      AudioBuffer output(2, n);
      // The step is passed for the run of one frame, where the positions give none. Without it
      // that run would use the cut-off of step 1 and disagree with the model.
      Resampler::Process(AudioBufferView(input), AudioBufferView(output), positions.data(), step);
      const double c = Resampler::CutOff(step);
      for (std::size_t i = 0; i < n; ++i) {
        const double expectedLeft = model.At(left, positions[i], c);
        const double expectedRight = model.At(right, positions[i], c);
        EXPECT_NEAR(output.GetChannel(0)[i], expectedLeft, 2e-6) << positions[i];
        EXPECT_NEAR(output.GetChannel(1)[i], expectedRight, 2e-6) << positions[i];
        worst = std::max({worst, std::fabs(output.GetChannel(0)[i] - expectedLeft),
                          std::fabs(output.GetChannel(1)[i] - expectedRight)});
      }
    }
  }
  // Kept in the test report for information; the limits above decide the result.
  RecordProperty("worst_difference", ::testing::PrintToString(worst));
}

TEST(Resampler, PassesDirectCurrentAtUnitGainAndCentresOnePositionEarlier) {
  AudioBuffer input(2, 64);
  for (std::size_t i = 0; i < 64; ++i) {
    input.GetChannel(0)[i] = 0.25f;
    input.GetChannel(1)[i] = -0.75f;
  }
  // The first position uses taps 0 to 19 and the last taps 44 to 62, so all four frames have their
  // full kernel inside the 64 input frames.
  std::vector<double> positions = {10.0, 20.3, 33.9, 53.999};
  AudioBuffer output(2, positions.size());
  Resampler::Process(AudioBufferView(input), AudioBufferView(output), positions.data());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    EXPECT_NEAR(output.GetChannel(0)[i], 0.25f, 1e-6);
    EXPECT_NEAR(output.GetChannel(1)[i], -0.75f, 1e-6);
  }
  // An impulse at frame 30 is strongest in the output at position 31.
  AudioBuffer impulse(2, 64);
  impulse.GetChannel(0)[30] = impulse.GetChannel(1)[30] = 1.0f;
  std::vector<double> around = {29.0, 30.0, 31.0, 32.0, 33.0};
  AudioBuffer out(2, around.size());
  Resampler::Process(AudioBufferView(impulse), AudioBufferView(out), around.data());
  for (std::size_t i = 0; i < around.size(); ++i) {
    if (i != 2) {
      EXPECT_LT(std::fabs(out.GetChannel(0)[i]), out.GetChannel(0)[2]);
    }
  }
  // At position 31 the impulse falls on the centre with weight 1. The division by the sum of
  // weights, slightly above 1 at this cut-off, leaves the peak a little under 1.
  EXPECT_GT(out.GetChannel(0)[2], 0.9f);
}

TEST(Resampler, RefusesMonoBlocksAndLeavesTheOutputUntouched) {
  const std::string text = "Only stereo channel sets are currently supported by resampler.";
  AudioBuffer stereo(2, 64);
  AudioBuffer mono(1, 64);
  std::vector<double> positions(4, 20.0);
  struct Case {
    const char* name;
    AudioBuffer* input;
    AudioBuffer* output;
  };
  AudioBuffer stereoOut(2, 4);
  AudioBuffer monoOut(1, 4);
  const Case cases[] = {{"mono input", &mono, &stereoOut}, {"mono output", &stereo, &monoOut}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint64_t ch = 0; ch < c.output->GetNumChannels(); ++ch) {
      // A value the resampler would not produce from these silent inputs, so that even a write of
      // zeros shows.
      for (std::size_t i = 0; i < 4; ++i) c.output->GetChannel(ch)[i] = 7.0f;
    }
    corvane::test::LogCapture log;
    Resampler::Process(AudioBufferView(*c.input), AudioBufferView(*c.output), positions.data());
    // The message goes through the realtime log, so it is drained while the capture is alive and
    // before the capture is searched.
    log::DrainRealtimeLog();
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "[Audio] " + text));
    for (std::uint64_t ch = 0; ch < c.output->GetNumChannels(); ++ch) {
      for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(c.output->GetChannel(ch)[i], 7.0f);
    }
  }
}

TEST(Resampler, FramesWhoseTapsLeaveTheInputAreSilent) {
  AudioBuffer input(2, 64);
  for (std::size_t i = 0; i < 64; ++i) input.GetChannel(0)[i] = input.GetChannel(1)[i] = 1.0f;
  // Position p needs frames floor(p) − 10 to floor(p) + 9. 10.0 starts at frame 0 and 54.999 ends
  // at frame 63, the last one; 9.999 would need frame −1 and 55.0 frame 64. The constant input
  // makes an inside frame 1 whatever cut-off these uneven positions lead to.
  const std::vector<double> positions = {9.999, 10.0, 54.999, 55.0, -3.0, std::nan(""), 1e300};
  const bool inside[] = {false, true, true, false, false, false, false};
  AudioBuffer output(2, positions.size());
  Resampler::Process(AudioBufferView(input), AudioBufferView(output), positions.data());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(output.GetChannel(0)[i], inside[i] ? 1.0f : 0.0f, 1e-6);
  }
}

TEST(Resampler, ProcessAllocatesAndLocksNothing) {
  AudioBuffer input(2, 1024);
  AudioBuffer output(2, 500);
  std::vector<double> positions(500);
  // The last position is 11 + 1.9 × 499 = 959.1 and its last tap frame 968, so all 500 frames run
  // the kernel and none takes the silent path.
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = 11.0 + 1.9 * i;
  // Opened after the buffers and positions are built, so their allocations are not counted.
  corvane::test::RealtimeScope scope;
  for (int block = 0; block < 50; ++block) {
    Resampler::Process(AudioBufferView(input), AudioBufferView(output), positions.data());
  }
  EXPECT_TRUE(corvane::test::IsRealtimeSafe(scope));
}

// A tone read at a step of 2 (an octave up at 44.1 kHz): what lands where.
double LevelAtStep2(double toneHz, double measuredHz) {
  constexpr double kRate = 44100.0;
  constexpr std::size_t kOut = 16384;
  // The last position is 20 + 2 × 16383 = 32786 and its last tap 32795, inside the 32832 input
  // frames. No silent frames disturb the measurement.
  AudioBuffer input(2, 2 * kOut + 64);
  corvane::test::FillTone(input.GetChannel(0), input.GetChannel(1), input.GetNumFrames(),
                          toneHz / kRate);
  std::vector<double> positions(kOut);
  for (std::size_t i = 0; i < kOut; ++i) positions[i] = 20.0 + 2.0 * i;
  AudioBuffer output(2, kOut);
  Resampler::Process(AudioBufferView(input), AudioBufferView(output), positions.data());
  const std::vector<float> left(output.GetChannel(0), output.GetChannel(0) + kOut);
  // An amplitude of 0.5 reads as 0 dB.
  return corvane::test::Decibels(corvane::test::ToneAmplitude(left, measuredHz / kRate) / 0.5);
}

TEST(Resampler, AtAStepOf2AliasesStayLowAndThePassbandFlat) {
  // 17,640 Hz read twice as fast would be 35,280 Hz: it folds to 8,820 Hz.
  const double high = LevelAtStep2(17640.0, 44100.0 - 35280.0);
  // 14,330 Hz becomes 28,660 Hz and folds to 15,440 Hz, nearer the cut-off (10,327 Hz).
  const double middle = LevelAtStep2(14330.0, 44100.0 - 28660.0);
  // 6 kHz lands at 12 kHz.
  const double passband = LevelAtStep2(6000.0, 12000.0);
  RecordProperty("alias_17640_db", std::to_string(high));
  RecordProperty("alias_14330_db", std::to_string(middle));
  RecordProperty("passband_6000_db", std::to_string(passband));
  // −55 dB is about 0.0018 of the reference amplitude, −44 dB about 0.0063, and 0.1 dB a change of
  // about 1.2 %.
  EXPECT_LE(high, -55.0);
  EXPECT_LE(middle, -44.0);
  EXPECT_NEAR(passband, 0.0, 0.1);
}

}  // namespace
}  // namespace corvane::audio
