/*
 * Checks a gain ramp that multiplies a range of a buffer by a straight line of gains and then
 * holds its end gain. Several tests apply it to ones, so that the samples read back are the gains
 * themselves. The order is to set the sample rate, start by duration or by rate, and then call
 * Apply, which carries the ramp on from where the last call stopped. A start is refused while a
 * ramp runs, so a new one needs the old one finished or stopped.
 */
#include "corvane/audio/signal/gain_ramp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "corvane/audio/signal/signal_processor.h"
#include "corvane/log/realtime_log.h"
#include "signal_test_support.h"
#include "support/log_capture.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"

namespace corvane::audio {
namespace {

using test::Filled;

// The gains a ramp applies to a block of ones, frame by frame.
std::vector<float> Gains(GainRamp& ramp, std::uint64_t first, std::uint64_t count,
                         std::uint64_t frames) {
  AudioBuffer ones = Filled(1, frames, 1.0f);
  ramp.Apply(AudioBufferView(ones), first, count);
  return test::Channel(ones, 0);
}

// A ramp of N whole frames has N − 1 steps, since its first frame takes the start gain and its
// last the end gain: 5 frames from 0 to 0.5 rise by 0.125. By rate, N is the distance divided by
// the rate per frame: 1.0 at 250 per second is 1 / 0.25 = 4 frames with the gains 1, 2/3, 1/3 and
// 0.
TEST(GainRamp, AppliesLinearSegmentsThatEndOnTheirGain) {
  struct Case {
    const char* name;
    bool byRate;
    double durationOrRate, from, to;
    std::vector<std::uint64_t> blocks;  // frames of each Apply, one after the other
    std::vector<float> expected;        // the gains of all frames
  };
  // At 1000 Hz: 10 ms are 10 frames.
  const Case cases[] = {
      {"shorter than the block: ends on the end gain, the rest scaled by it",
       false,
       0.005,
       0.0,
       0.5,
       {8},
       {0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.5f, 0.5f, 0.5f}},
      // The ramp is one line from its first frame to its last, wherever the blocks cut it.
      {"over two blocks: one line across them",
       false,
       0.008,
       1.0,
       0.2,
       {4, 6},
       {1.0f, 1.0f - 0.8f / 7, 1.0f - 1.6f / 7, 1.0f - 2.4f / 7, 1.0f - 3.2f / 7, 1.0f - 4.0f / 7,
        1.0f - 4.8f / 7, 0.2f, 0.2f, 0.2f}},
      {"by rate, downwards", true, 250.0, 1.0, 0.0, {5}, {1.0f, 2.0f / 3, 1.0f / 3, 0.0f, 0.0f}},
      {"by rate, upwards", true, 500.0, 0.0, 1.0, {4}, {0.0f, 1.0f, 1.0f, 1.0f}},
      {"one frame at a time: the same line, its last frame on the end gain",
       false,
       0.002,
       0.0,
       1.0,
       {1, 1, 1},
       {0.0f, 1.0f, 1.0f}},
      {"shorter than a frame: the end gain at once",
       false,
       0.0004,
       0.3,
       0.9,
       {3},
       {0.9f, 0.9f, 0.9f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GainRamp ramp;
    ramp.SetSampleRate(1000.0);
    if (c.byRate)
      ramp.StartByRate(c.durationOrRate, c.from, c.to);
    else
      ramp.StartByDuration(c.durationOrRate, c.from, c.to);
    // This holds for the ramp of 0.4 frames too: it counts as running until the first Apply puts
    // it on its end gain.
    ASSERT_TRUE(ramp.IsRunning());
    std::vector<float> gains;
    for (std::uint64_t block : c.blocks) {
      const std::vector<float> part = Gains(ramp, 0, block, block);
      gains.insert(gains.end(), part.begin(), part.end());
    }
    ASSERT_EQ(gains.size(), c.expected.size());
    for (std::size_t i = 0; i < gains.size(); ++i) EXPECT_NEAR(gains[i], c.expected[i], 1e-6) << i;
    EXPECT_FALSE(ramp.IsRunning());
    EXPECT_EQ(ramp.GetCurrentGain(), c.to);
    // A finished ramp keeps applying its end gain.
    for (float g : Gains(ramp, 0, 4, 4)) EXPECT_FLOAT_EQ(g, static_cast<float>(c.to));
  }
}

TEST(GainRamp, AppliesOnlyToItsRangeOfEveryChannel) {
  GainRamp ramp;
  ramp.SetSampleRate(1000.0);
  ramp.StartByDuration(0.002, 0.0, 1.0);
  AudioBuffer buffer = Filled(2, 6, 2.0f);
  // The two ramp frames and the held end gain give 0, 1, 1 on frames 2 to 4. Both channels must
  // get these same gains; a ramp that moved on between channels would leave the second one without
  // its 0.
  ramp.Apply(AudioBufferView(buffer), 2, 3);
  for (std::uint64_t c = 0; c < 2; ++c) {
    EXPECT_EQ(test::Channel(buffer, c), (std::vector<float>{2.0f, 2.0f, 0.0f, 2.0f, 2.0f, 2.0f}));
  }
}

TEST(GainRamp, ExactOneLeavesSamplesUntouchedAndExactZeroWritesZeros) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  AudioBuffer buffer(1, 5);
  const float input[] = {nan, -0.0f, inf, 1e-40f, 0.3f};
  std::copy(std::begin(input), std::end(input), buffer.GetChannel(0));
  GainRamp ramp;  // at rest: gain 1
  ramp.Apply(AudioBufferView(buffer), 0, 5);
  // Bits are compared because NaN is not equal to itself and −0.0 is equal to 0.0, so a comparison
  // of floats would fail on the one and miss a change in the other.
  EXPECT_EQ(std::memcmp(buffer.GetChannel(0), input, sizeof input), 0);

  // Multiplying by 0 would turn the NaN and the infinity into NaN and keep the sign of −0.0, so at
  // gain 0 the samples have to be overwritten.
  ramp.SetEndGain(0.0);
  ramp.Apply(AudioBufferView(buffer), 0, 5);
  for (float v : test::Channel(buffer, 0)) {
    EXPECT_EQ(v, 0.0f);
    EXPECT_FALSE(std::signbit(v));  // written, not multiplied
  }
}

TEST(GainRamp, RefusesBadStartsWithTheirTextsAndKeepsTheRunningRamp) {
  log::DrainRealtimeLog();
  corvane::test::LogCapture capture;
  GainRamp ramp;
  ramp.SetSampleRate(1000.0);
  ramp.StartByDuration(0.0, 0.0, 1.0);
  ramp.StartByDuration(-0.5, 0.0, 1.0);
  ramp.StartByRate(0.0, 0.0, 1.0);
  ramp.StartByRate(-2.0, 0.0, 1.0);
  EXPECT_FALSE(ramp.IsRunning());
  ramp.StartByDuration(0.01, 1.0, 0.0);
  ASSERT_TRUE(ramp.IsRunning());
  // Three of the ten frames are used up first, so that a refused start that set the ramp back to
  // its beginning would show in the frames left.
  Gains(ramp, 0, 3, 3);
  const std::int64_t framesLeft = ramp.GetFramesLeft();
  ramp.StartByDuration(0.5, 0.0, 1.0);
  ramp.StartByRate(5.0, 0.0, 1.0);
  EXPECT_EQ(ramp.GetFramesLeft(), framesLeft);
  EXPECT_EQ(ramp.GetEndGain(), 0.0);
  log::DrainRealtimeLog();
  EXPECT_EQ(capture.Texts(google::GLOG_ERROR, "Audio"),
            (std::vector<std::string>{
                "The duration of a ramp: 0 must be a positive value",
                "The duration of a ramp: -0.5 must be a positive value",
                "The rate gain of a ramp: 0 must be a positive value",
                "The rate gain of a ramp: -2 must be a positive value",
                "You should stop the current gain ramp before starting a new one",
                "You should stop the current gain ramp before starting a new one",
            }));
}

// The second ramp is 149.92 frames long. The third covers 0.75 at 1/144 per frame, which makes 108
// frames.
TEST(GainRamp, GainsDoNotDependOnHowTheCallsCutTheRamp) {
  struct Ramp {
    bool byRate;
    double durationOrRate, from, to;
  };
  // At 48 kHz: the 3 ms fades of voices (144 frames), a non-integer length, a rate ramp upwards.
  const Ramp ramps[] = {{false, 0.003, 1.0, 0.0},
                        {false, 0.0031234, 0.7, 0.1},
                        {true, 333.3333333333333, 0.25, 1.0},
                        {false, 0.003, 0.0, 1.0}};
  // The lengths of a list are used in turn, again from the front when they run out. With the mixed
  // list a ramp of 144 frames ends inside the call of 61 (frames 106 to 166), so line and end gain
  // meet in the middle of a call.
  const std::vector<std::uint64_t> cuts[] = {{1}, {7}, {64}, {512}, {3, 1, 100, 2, 61}};
  constexpr std::uint64_t kFrames = 600;
  for (const Ramp& r : ramps) {
    auto start = [&r](GainRamp& ramp) {
      ramp.SetSampleRate(48000.0);
      if (r.byRate)
        ramp.StartByRate(r.durationOrRate, r.from, r.to);
      else
        ramp.StartByDuration(r.durationOrRate, r.from, r.to);
    };
    GainRamp whole;
    start(whole);
    // Read before Gains runs, because applying the ramp uses up its frames.
    const std::int64_t rampFrames = whole.GetFramesLeft();
    const double step = whole.GetStep();
    const std::vector<float> expected = Gains(whole, 0, kFrames, kFrames);
    // One line from the start gain on the first frame to the gain of all its steps on the last
    // (the end gain when the length is a whole number of frames), the end gain after it.
    EXPECT_FLOAT_EQ(expected[0], static_cast<float>(r.from));
    EXPECT_NEAR(expected[rampFrames - 1], r.from + static_cast<double>(rampFrames) * step, 1e-6);
    EXPECT_FLOAT_EQ(expected[rampFrames], static_cast<float>(r.to));
    for (const auto& cut : cuts) {
      SCOPED_TRACE(::testing::Message() << r.durationOrRate << " cut by " << cut[0]);
      GainRamp ramp;
      start(ramp);
      AudioBuffer ones = Filled(1, kFrames, 1.0f);
      std::uint64_t done = 0;
      for (std::size_t k = 0; done < kFrames; ++k) {
        const std::uint64_t n = std::min(cut[k % cut.size()], kFrames - done);
        ramp.Apply(AudioBufferView(ones), done, n);
        done += n;
      }
      const std::vector<float> gains = test::Channel(ones, 0);
      // Compared exactly: a frame's gain may not be rounded differently because a call boundary
      // falls elsewhere, as it could be if every call added up its steps afresh.
      for (std::uint64_t i = 0; i < kFrames; ++i) ASSERT_EQ(gains[i], expected[i]) << i;
    }
  }
}

TEST(GainRamp, StoppedRampRestartsFromItsCurrentGain) {
  GainRamp ramp;
  ramp.SetSampleRate(1000.0);
  ramp.StartByDuration(0.01, 1.0, 0.0);
  Gains(ramp, 0, 5, 5);
  // The gain the sixth of its ten frames would have got: a restart goes on without a jump.
  const double halfway = ramp.GetCurrentGain();
  EXPECT_NEAR(halfway, 1.0 - 5.0 / 9.0, 1e-7);
  ramp.Stop();
  // Stop has to come first, or this start would be refused. The distance of 0.5556 at 0.1 per
  // frame is 5.56 frames, of which the whole ones count: 5.
  ramp.StartByRate(100.0, ramp.GetCurrentGain(), 1.0);
  EXPECT_EQ(ramp.GetStartGain(), halfway);
  EXPECT_EQ(ramp.GetFramesLeft(), 5);
}

TEST(GainRamp, ApplyAllocatesAndLocksNothing) {
  GainRamp ramp;
  ramp.SetSampleRate(48000.0);
  AudioBuffer buffer = Filled(2, 256, 0.5f);
  AudioBufferView view(buffer);
  corvane::test::RealtimeScope scope;
  for (int block = 0; block < 200; ++block) {
    // 144 frames fit into a block of 256, so a ramp is over before the next block and each block
    // starts a new one, rising on even blocks and falling on odd ones.
    if (!ramp.IsRunning())
      ramp.StartByDuration(0.003, block % 2 ? 1.0 : 0.0, block % 2 ? 0.0 : 1.0);
    ramp.Apply(view, 0, 256);
  }
  ramp.StartByDuration(-1.0, 0.0, 1.0);  // even the error is logged without allocating
  EXPECT_TRUE(corvane::test::IsRealtimeSafe(scope));
  // Drained only after the check, and here at all so that the error does not turn up in a later
  // test's capture.
  log::DrainRealtimeLog();
}

}  // namespace
}  // namespace corvane::audio
