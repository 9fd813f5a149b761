// Beat placement on a synthetic phase signal and with the comb filter, and the beat filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "corvane/analysis/beatgrid/beat_comb_filter.h"
#include "corvane/analysis/beatgrid/beat_picker.h"

namespace corvane::analysis {
namespace {

constexpr double kRate = 172.265625;

// Windows of one period advanced by half a period, the first ending at frame 0, as the beatgrid
// analyser lays them.
template <typename Phase>
std::vector<double> PlaceBeats(Phase phase, std::int64_t period, std::int64_t frames) {
  BeatPicker picker(kRate);
  std::vector<float> window(period);
  std::int64_t start = -period + 1;
  for (std::int64_t i = 0; i < period; ++i) window[i] = phase(start + i);
  picker.Begin(window.data(), window.size(), start);
  while (start + period / 2 + period <= frames) {
    start += period / 2;
    for (std::int64_t i = 0; i < period; ++i) window[i] = phase(start + i);
    picker.Step(window.data(), window.size(), period / 2);
  }
  std::vector<double> beats = picker.Finish();
  BeatFilter().Apply(beats);
  return beats;
}

TEST(BeatPicker, FindsTheExactPeaksOfAPhaseSignal) {
  const std::int64_t period = 86, offset = 40;
  auto phase = [&](std::int64_t f) {
    const std::int64_t d = ((f - offset) % period + period) % period;
    const double distance = std::min<double>(d, period - d);
    return static_cast<float>(std::exp(-distance * distance / 50.0));
  };
  const std::vector<double> beats = PlaceBeats(phase, period, 5000);
  ASSERT_GE(beats.size(), 55u);
  for (std::size_t k = 0; k < beats.size(); ++k) {
    EXPECT_NEAR(beats[k] * kRate,
                static_cast<double>(offset + static_cast<std::int64_t>(k) * period), 1e-6)
        << k;
  }
}

TEST(BeatPicker, OneBeatPerWindowBeforeFiltering) {
  BeatPicker picker(kRate);
  EXPECT_TRUE(picker.Finish().empty());
  const std::vector<float> window{0.1f, 0.9f, 0.2f, 0.1f};
  picker.Begin(window.data(), window.size(), 10);
  picker.Step(window.data(), window.size(), 2);
  picker.Step(window.data(), window.size(), 2);
  const std::vector<double> beats = picker.Finish();
  ASSERT_EQ(beats.size(), 3u);
  // Peaks at window positions 1: frames 11, 13, 15 (overlapping windows of a period of 4).
  EXPECT_NEAR(beats[0] * kRate, 11, 1e-9);
  EXPECT_NEAR(beats[2] * kRate, 15, 1e-9);
}

TEST(BeatFilter, DropsEarlyBeatsAndNearDuplicates) {
  struct Case {
    std::vector<double> beats, expected;
  };
  const Case cases[] = {
      {{-0.2, -0.05, 0.2, 0.25, 0.6}, {-0.05, 0.2, 0.6}},
      // Compared with the preceding input beat, kept or not.
      {{1.0, 1.08, 1.16, 1.24}, {1.0}},
      {{1.0, 1.0, 2.0, 2.0}, {1.0, 2.0}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<double> beats = c.beats;
    BeatFilter().Apply(beats);
    EXPECT_EQ(beats, c.expected);
  }
}

// The comb response of an impulse train at its own period peaks on the impulses, also for the
// first window, which starts before frame 0; frames past the history read as 0.
TEST(BeatCombFilter, ZeroPhaseResponsePeaksOnTheImpulses) {
  BeatCombFilter comb(kRate, 600, 1.5);
  EXPECT_EQ(comb.preRoll(), 20u * 172);
  EXPECT_EQ(comb.postRoll(), 5u * 172);
  std::vector<float> onset(6000, 0.0f);
  for (std::size_t f = 30; f < onset.size(); f += 90) onset[f] = 1.0f;
  comb.Append(onset.data(), 3000);
  comb.Append(onset.data() + 3000, 3000);
  ASSERT_EQ(comb.history().size(), 6000u);

  std::vector<float> out(90);
  for (std::int64_t start : {-89LL, 2000LL, 5940LL}) {
    SCOPED_TRACE(start);
    comb.Process(start, start + 89, 90, out.data());
    const std::int64_t peak = std::max_element(out.begin(), out.end()) - out.begin() + start;
    EXPECT_EQ(((peak - 30) % 90 + 90) % 90, 0);
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.0f);
  }
  // Far past the history nothing comes in.
  comb.Process(20000, 20089, 90, out.data());
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace corvane::analysis

namespace corvane::analysis {
namespace {

// One impulse in the onset history, and the comb's phase for the window 5000 … 5089 at lag 90.
std::vector<float> PhaseOfImpulseAt(std::size_t frame) {
  BeatCombFilter comb(kRate, 600, 1.5);
  std::vector<float> onset(20000, 0.0f);
  onset[frame] = 1.0f;
  comb.Append(onset.data(), onset.size());
  std::vector<float> out(90);
  comb.Process(5000, 5089, 90, out.data());
  return out;
}

bool AllZero(const std::vector<float>& values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0f; });
}

// The forward run starts preRoll frames before the window and takes input up to preRoll frames
// after it: inputs outside that span do not reach the window at all.
TEST(BeatCombFilter, PreRollAndPostRollBoundTheInputsThatCount) {
  const std::size_t preRoll = 20 * 172, start = 5000, end = 5089;
  EXPECT_TRUE(AllZero(PhaseOfImpulseAt(start - preRoll - 1)));
  EXPECT_FALSE(AllZero(PhaseOfImpulseAt(start - preRoll)));
  EXPECT_FALSE(AllZero(PhaseOfImpulseAt(end + preRoll)));
  EXPECT_TRUE(AllZero(PhaseOfImpulseAt(end + preRoll + 1)));
}

// Forwards then backwards: the response to an isolated impulse is symmetric about it.
TEST(BeatCombFilter, ResponseIsZeroPhase) {
  BeatCombFilter comb(kRate, 600, 1.5);
  std::vector<float> onset(20000, 0.0f);
  onset[10000] = 1.0f;
  comb.Append(onset.data(), onset.size());
  std::vector<float> out(1801);
  comb.Process(9100, 10900, 90, out.data());
  const float centre = out[900];
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), centre);
  for (std::size_t d = 90; d <= 900; d += 90) {
    EXPECT_NEAR(out[900 - d], out[900 + d], 1e-4 * centre) << d;
    EXPECT_GT(out[900 + d], 0.0f);
    EXPECT_EQ(out[900 + d - 45], 0.0f);  // only whole periods away from the impulse
  }
}

// The comb run forwards and then backwards one frame at a time: the filter's output
// must be these floats exactly, whatever the lag (small lags wrap the ring every few frames) and
// wherever the window lies in the history.
std::vector<float> CombStepByStep(const std::vector<float>& history, std::int64_t start,
                                  std::int64_t end, std::uint32_t lag, std::int64_t preRoll,
                                  std::int64_t postRoll, double halfLife) {
  const float gain = std::pow(0.5f, static_cast<float>(lag) / static_cast<float>(halfLife));
  const auto input = [&](std::int64_t f) {
    return f < 0 || f >= static_cast<std::int64_t>(history.size()) ? 0.0f : history[f];
  };
  std::vector<float> ring(lag, 0.0f);
  std::size_t slot = 0;
  const auto step = [&](float x) {
    slot = (slot + 1) % lag;
    ring[slot] = gain * ring[slot] + (1.0f - gain) * x;
    return ring[slot];
  };
  std::vector<float> forward;
  for (std::int64_t f = start - preRoll; f <= end + preRoll; ++f) forward.push_back(step(input(f)));
  for (std::int64_t k = 0; k < postRoll; ++k) forward.push_back(step(0.0f));
  forward.erase(forward.begin(), forward.begin() + preRoll);
  std::fill(ring.begin(), ring.end(), 0.0f);
  slot = 0;
  std::vector<float> out(static_cast<std::size_t>(end - start + 1));
  for (std::size_t k = forward.size(); k-- > 0;) {
    const float value = step(forward[k]);
    if (k < out.size()) out[k] = value;
  }
  return out;
}

TEST(BeatCombFilter, GivesTheCombsFloatsFrameByFrame) {
  BeatCombFilter comb(kRate, 600, 1.5);
  std::vector<float> onset(9000);
  std::uint32_t state = 1;
  for (float& v : onset) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(state >> 8) / 16777216.0f;
  }
  comb.Append(onset.data(), onset.size());
  for (const std::uint32_t lag : {1u, 2u, 3u, 4u, 5u, 7u, 90u, 173u}) {
    for (const std::int64_t start : {-300LL, 4000LL, 8950LL, 20000LL}) {
      SCOPED_TRACE(testing::Message() << "lag " << lag << ", start " << start);
      const std::int64_t end = start + 2 * lag + 10;
      std::vector<float> out(static_cast<std::size_t>(end - start + 1));
      comb.Process(start, end, lag, out.data());
      EXPECT_EQ(out, CombStepByStep(onset, start, end, lag, comb.preRoll(), comb.postRoll(),
                                    kRate * 1.5));
    }
  }
}

}  // namespace
}  // namespace corvane::analysis
