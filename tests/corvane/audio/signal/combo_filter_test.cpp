/*
 * Checks a filter that one knob turns from low-pass below 0.5 to high-pass above it, by running
 * noise or a sine through it and comparing samples, coefficients and state. A test sets a target
 * before Prepare to start at rest on it, or after Prepare to make the knob travel. The knob
 * travels at 50 units per second, so at 48 kHz one unit takes 960 frames, and many frame counts
 * here follow from that. Buffers are filtered in place, so a test that needs the input afterwards
 * copies it first.
 */
#include "corvane/audio/signal/combo_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "corvane/log/realtime_log.h"
#include "corvane/platform/denormals.h"
#include "signal_test_support.h"
#include "support/log_capture.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"

namespace corvane::audio {
namespace {

constexpr double kRate = 48000.0;
constexpr std::uint64_t kBlock = 64;

// Render tests run as a host's audio thread does.
class ComboFilterTest : public ::testing::Test {
 protected:
  platform::DenormalGuard denormals;
};

// Processes a buffer in blocks.
void ProcessInBlocks(ComboFilter& filter, AudioBuffer& buffer, std::uint64_t block = kBlock) {
  const AudioBufferView whole(buffer);
  // The range is not shortened at the end: with 1000 frames and blocks of 64 the last one starts
  // at frame 960 and asks for 64 where 40 remain, so the loop relies on FrameRange to bound it.
  for (std::uint64_t first = 0; first < buffer.GetNumFrames(); first += block)
    filter.Process(AudioBufferView::FrameRange(whole, first, block));
}

TEST_F(ComboFilterTest, KnobAtHalfIsBitTransparent) {
  ComboFilter filter;
  filter.Prepare(kBlock, kRate);
  AudioBuffer buffer = test::Noise(2, 4096, 0.5f);
  const AudioBuffer input = test::Copy(buffer);
  ProcessInBlocks(filter, buffer);
  EXPECT_TRUE(test::BitEqual(buffer, input));
  EXPECT_TRUE(filter.GetLowPass().IsBypassed());
  EXPECT_TRUE(filter.GetHighPass().IsBypassed());

  // After a trip to the low-pass side and back, once the mix and crossfade have settled.
  filter.SetTargetKnob(0.3);
  // The knob needs 192 frames for 0.2 of travel, the crossfade 240, and a mix that slews at 50 per
  // second 960 to go from 0 to 1. 48000 frames leave room for all of them.
  AudioBuffer trip = test::Noise(2, 48000, 0.5f, 3);
  ProcessInBlocks(filter, trip);
  filter.SetTargetKnob(0.5);
  ProcessInBlocks(filter, trip);
  // Compared exactly: the knob has to land on its target and not stop a rounding error beside it.
  ASSERT_EQ(filter.GetCurrentKnob(), 0.5);
  ASSERT_FALSE(filter.IsCrossfading());
  buffer = test::Copy(input);
  ProcessInBlocks(filter, buffer);
  EXPECT_TRUE(test::BitEqual(buffer, input));
}

// The low-pass frequency is 80 Hz times 212.5 to the power of twice the knob, so 0.45 gives the
// exponent 0.9 and about 9950 Hz. Its mix is 1 at 0.45, 0.5 at 0.475 and 0 at 0.5. The side not in
// use has mix 0 and rests at 60 Hz (high-pass) or 20000 Hz (low-pass).
TEST_F(ComboFilterTest, KnobSettingsAtRest) {
  struct Case {
    double knob;
    double lowHz, lowQ, lowMix, highHz, highQ, highMix;
  };
  const double q1 = ComboFilter::kQHigh, q0 = ComboFilter::kQLow;
  const double lp045 = 80.0 * std::pow(17000.0 / 80.0, 0.9);
  const Case cases[] = {
      {0.0, 80.0, q0, 1.0, 60.0, q1, 0.0},
      {0.45, lp045, q1, 1.0, 60.0, q1, 0.0},
      {0.475, 80.0 * std::pow(17000.0 / 80.0, 0.95), q1, 0.5, 60.0, q1, 0.0},
      {1.0, 20000.0, q1, 0.0, 17000.0, q0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.knob);
    ComboFilter filter;
    // The target must come before Prepare, which then starts at rest on it; set afterwards, it
    // would only begin a slew and the getters would not show the final values.
    filter.SetTargetKnob(c.knob);
    filter.Prepare(kBlock, kRate);
    const BiquadFilter& low = filter.GetLowPass();
    const BiquadFilter& high = filter.GetHighPass();
    EXPECT_NEAR(low.GetFrequency(), c.lowHz, 1e-6 * c.lowHz);
    EXPECT_NEAR(low.GetQ(), c.lowQ, 1e-9);
    EXPECT_NEAR(low.GetMix(), c.lowMix, 1e-6);
    EXPECT_NEAR(high.GetFrequency(), c.highHz, 1e-6 * c.highHz);
    EXPECT_NEAR(high.GetQ(), c.highQ, 1e-9);
    EXPECT_NEAR(high.GetMix(), c.highMix, 1e-6);
  }
  EXPECT_NEAR(lp045, 10000.0, 100.0);  // "about 10 kHz"
  EXPECT_EQ(ComboFilter::kQHigh, 1.3799999952316284);
  EXPECT_EQ(ComboFilter::kQLow, 0.4000000059604645);
}

TEST_F(ComboFilterTest, ExtremeKnobsFilterAsTwoSectionsInSeriesPerChannel) {
  struct Case {
    double knob;
    bool highPass;
    double hz, q;
  };
  const Case cases[] = {{0.0, false, 80.0, ComboFilter::kQLow},
                        {1.0, true, 17000.0, ComboFilter::kQLow}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.knob);
    ComboFilter filter;
    filter.SetTargetKnob(c.knob);
    filter.Prepare(kBlock, kRate);
    const BiquadFilter& active = c.highPass ? filter.GetHighPass() : filter.GetLowPass();
    AudioBuffer buffer = test::Noise(2, 2048, 0.5f);
    const AudioBuffer input = test::Copy(buffer);
    ProcessInBlocks(filter, buffer);
    // The reference uses the filter's own frequency and Q (80 and 17000 up to rounding).
    const test::Biquad k =
        test::CookbookPass(c.highPass, active.GetFrequency(), active.GetQ(), kRate);
    for (std::uint64_t ch = 0; ch < 2; ++ch) {
      // The 2 asks for two sections in series. Each channel has its own reference run, so state
      // shared between the channels would show up as a difference.
      const std::vector<float> expected = test::ReferenceFilter(k, test::Channel(input, ch), 2);
      const std::vector<float> actual = test::Channel(buffer, ch);
      for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], 1e-6) << "channel " << ch << " frame " << i;
    }
  }
}

TEST_F(ComboFilterTest, KnobSlewsAtFiftyPerSecondAndCrossesHalfWithAFiveMillisecondCrossfade) {
  ComboFilter filter;
  filter.SetTargetKnob(0.2);
  filter.Prepare(kBlock, kRate);
  EXPECT_EQ(filter.GetCrossfadeLength(), 240u);
  EXPECT_FALSE(filter.IsCrossfading());
  filter.SetTargetKnob(0.8);
  // A 100 Hz sine: the sweep must not click.
  AudioBuffer buffer(2, 12 * kBlock);
  for (std::uint64_t i = 0; i < buffer.GetNumFrames(); ++i)
    buffer.GetChannel(0)[i] = buffer.GetChannel(1)[i] =
        0.5f * static_cast<float>(std::sin(2 * 3.14159265358979 * 100.0 * i / kRate));
  const AudioBufferView whole(buffer);
  std::vector<double> knobs;
  std::vector<bool> crossfading;
  for (int block = 0; block < 12; ++block) {
    filter.Process(AudioBufferView::FrameRange(whole, block * kBlock, kBlock));
    knobs.push_back(filter.GetCurrentKnob());
    crossfading.push_back(filter.IsCrossfading());
  }
  // 0.6 of knob at 50 per second: 12 ms, 576 frames, 9 blocks.
  EXPECT_LT(knobs[7], 0.8);
  // Eight blocks are 512 steps of 1/960: 0.2 + 0.5333 = 0.7333.
  EXPECT_NEAR(knobs[7], 0.2 + 50.0 / kRate * 512, 1e-12);
  EXPECT_NEAR(knobs[8], 0.8, 1e-12);  // the steps of nine blocks, added up
  EXPECT_EQ(knobs[9], 0.8);
  // 0.5 is crossed in block 4 (frames 256 to 319); the crossfade lasts 240 frames from there.
  EXPECT_FALSE(crossfading[3]);
  // Counted from the start of block 4 at frame 256, the 240 frames end at 496. That lies in block
  // 7 (448 to 511), so the crossfade still runs after block 6 and is over after block 7.
  EXPECT_TRUE(crossfading[4]);
  EXPECT_TRUE(crossfading[6]);
  EXPECT_FALSE(crossfading[7]);
  float largestStep = 0;
  for (std::uint64_t i = 1; i < buffer.GetNumFrames(); ++i)
    largestStep =
        std::max(largestStep, std::fabs(buffer.GetChannel(0)[i] - buffer.GetChannel(0)[i - 1]));
  // The sine itself moves by at most 0.5 × 2π × 100 / 48000 = 0.0065 per frame. The bound is about
  // three times that, which leaves room for the filtering but not for a hard switch between the
  // two sides.
  EXPECT_LT(largestStep, 0.02f);
}

TEST_F(ComboFilterTest, CoefficientsFollowTheKnobFrameByFrameWhileItMoves) {
  ComboFilter filter;
  filter.SetTargetKnob(0.2);
  filter.Prepare(512, kRate);
  filter.SetTargetKnob(0.4);
  AudioBuffer buffer = test::Noise(2, 100, 0.5f);
  filter.Process(AudioBufferView(buffer));
  // A frame is filtered with the knob's value before that frame's step. After 100 frames the
  // coefficients therefore belong to 99 steps (0.303125), while the current knob already shows 100
  // (about 0.304167).
  const double lastKnob = 0.2 + 50.0 / kRate * 99;
  EXPECT_EQ(
      filter.GetLowPass().GetFrequency(),
      std::pow(10.0, std::log10(80.0) + (std::log10(17000.0) - std::log10(80.0)) * 2 * lastKnob));
  EXPECT_FALSE(filter.GetLowPass().AreCoefficientsOutOfDate());
  EXPECT_NEAR(filter.GetCurrentKnob(), 0.2 + 50.0 / kRate * 100, 1e-15);
}

// With slewing the mix may move by 1/960 per frame, so the 127 steps in 128 frames bring it to
// about 0.132 although the knob has long arrived. Without slewing it follows the knob at once and
// is 1.
TEST_F(ComboFilterTest, MixesSlewUnlessSlewingIsOff) {
  for (bool slewing : {true, false}) {
    SCOPED_TRACE(slewing);
    ComboFilter filter;
    filter.Prepare(kBlock, kRate);
    if (!slewing) filter.DisableSlewing();
    filter.SetTargetKnob(0.45);  // reached after 48 frames; its mix is 1
    AudioBuffer buffer = test::Noise(2, 2 * kBlock, 0.5f);
    ProcessInBlocks(filter, buffer);
    EXPECT_EQ(filter.GetCurrentKnob(), 0.45);
    // The first frame is still at 0.5, where the low-pass mix is 0; then it glides.
    EXPECT_NEAR(filter.GetLowPass().GetMix(), slewing ? 50.0 / kRate * (2 * kBlock - 1) : 1.0,
                1e-9);
  }
}

TEST_F(ComboFilterTest, ResetJumpsToTheTargetAndClearsTheState) {
  ComboFilter used;
  used.SetTargetKnob(0.1);
  used.Prepare(kBlock, kRate);
  AudioBuffer noise = test::Noise(2, 1024, 0.5f);
  ProcessInBlocks(used, noise);
  used.SetTargetKnob(0.9);
  used.Reset();
  EXPECT_EQ(used.GetCurrentKnob(), 0.9);

  ComboFilter fresh;
  fresh.SetTargetKnob(0.9);
  fresh.Prepare(kBlock, kRate);
  AudioBuffer a = test::Noise(2, 1024, 0.5f, 11);
  AudioBuffer b = test::Copy(a);
  ProcessInBlocks(fresh, a);
  ProcessInBlocks(used, b);
  // The used filter may still be crossfading from its low-pass side; compare after that.
  for (std::uint64_t ch = 0; ch < 2; ++ch)
    for (std::uint64_t i = 512; i < 1024; ++i)
      EXPECT_NEAR(a.GetChannel(ch)[i], b.GetChannel(ch)[i], 1e-6);
}

// One call of 1000 frames has to give the same bits as calls of 64. The knob reaches 0.5 after 96
// frames, inside the second piece, so a crossfade started at another frame in the long call would
// break the equality.
TEST_F(ComboFilterTest, BlocksLongerThanPreparedAreTakenInPieces) {
  ComboFilter whole;
  ComboFilter pieces;
  for (ComboFilter* filter : {&whole, &pieces}) {
    filter->SetTargetKnob(0.4);
    filter->Prepare(kBlock, kRate);
    filter->SetTargetKnob(0.7);  // crosses 0.5 inside the long block
  }
  AudioBuffer a = test::Noise(2, 1000, 0.5f);
  AudioBuffer b = test::Copy(a);
  whole.Process(AudioBufferView(a));
  ProcessInBlocks(pieces, b, kBlock);
  EXPECT_TRUE(test::BitEqual(a, b));
}

TEST_F(ComboFilterTest, PrepareKeepsAFinishedCrossfadeFinishedAndARunningOneInPlace) {
  ComboFilter filter;
  filter.SetTargetKnob(0.49);
  filter.Prepare(kBlock, kRate);
  filter.SetTargetKnob(0.51);
  AudioBuffer buffer = test::Noise(2, kBlock, 0.5f);
  filter.Process(AudioBufferView(buffer));
  ASSERT_TRUE(filter.IsCrossfading());
  const std::uint64_t position = filter.GetCrossfadePosition();
  filter.Prepare(kBlock, kRate);
  EXPECT_EQ(filter.GetCrossfadePosition(), position);
  // Length and position are counted in frames, so twice the rate doubles both and the crossfade
  // stays at the same fraction of its way.
  filter.Prepare(kBlock, 2 * kRate);
  EXPECT_EQ(filter.GetCrossfadeLength(), 480u);
  EXPECT_EQ(filter.GetCrossfadePosition(), 2 * position);

  ComboFilter finished;
  finished.Prepare(kBlock, kRate);
  // The length grows from 240 to 480 frames here; a finished position left at 240 would read as a
  // crossfade half done.
  finished.Prepare(kBlock, 96000.0);
  EXPECT_FALSE(finished.IsCrossfading());
  finished.Prepare(kBlock, 22050.0);
  EXPECT_FALSE(finished.IsCrossfading());
}

// At host rates below 34 kHz the high-pass side's top frequencies lie above Nyquist.
TEST_F(ComboFilterTest, AtThirtyTwoKilohertzAnInvalidSettingLogsOnceAndDoesNotLatch) {
  // Messages still queued from earlier tests are written out before the capture begins, or they
  // could be counted as this test's.
  log::DrainRealtimeLog();
  corvane::test::LogCapture capture;
  constexpr double kLowRate = 32000.0;
  ComboFilter filter;
  filter.Prepare(kBlock, kLowRate);
  filter.SetTargetKnob(1.0);
  AudioBuffer sweep = test::Noise(2, 32000, 0.5f);
  ProcessInBlocks(filter, sweep);  // 10 ms of sweep, then at rest on the invalid setting
  ASSERT_EQ(filter.GetCurrentKnob(), 1.0);
  EXPECT_FALSE(filter.GetHighPass().AreCoefficientsValid());
  AudioBuffer passed = test::Noise(2, 256, 0.5f, 5);
  const AudioBuffer passedInput = test::Copy(passed);
  ProcessInBlocks(filter, passed);
  EXPECT_TRUE(test::BitEqual(passed, passedInput));

  filter.SetTargetKnob(0.8);
  AudioBuffer back = test::Noise(2, 16000, 0.5f, 9);
  ProcessInBlocks(filter, back);
  ASSERT_EQ(filter.GetCurrentKnob(), 0.8);
  EXPECT_TRUE(filter.GetHighPass().AreCoefficientsValid());
  AudioBuffer filtered = test::Noise(2, 256, 0.5f, 5);
  ProcessInBlocks(filter, filtered);
  EXPECT_FALSE(test::BitEqual(filtered, passedInput));

  log::DrainRealtimeLog();
  // The filter rested on the invalid setting for more than 31000 frames, yet one line is expected:
  // the error is not repeated per frame or per block.
  const std::vector<std::string> lines = capture.Texts(google::GLOG_ERROR, "Audio");
  ASSERT_EQ(lines.size(), 1u);
  // A backward search from position 0 can match only at the very start, so this tests the prefix
  // and leaves the frequency's digits open.
  EXPECT_EQ(
      lines[0].rfind("Invalid filter coefficients, type = 1, sample_rate = 32000, frequency = ", 0),
      0u)
      << lines[0];
}

TEST_F(ComboFilterTest, ProcessAndResetAllocateAndLockNothingThroughAKnobSweep) {
  ComboFilter filter;
  filter.Prepare(kBlock, kRate);
  AudioBuffer buffer = test::Noise(2, kBlock, 0.5f);
  AudioBufferView view(buffer);
  AudioBuffer longBuffer = test::Noise(2, 5 * kBlock + 3, 0.5f);
  corvane::test::RealtimeScope scope;
  const double targets[] = {0.0, 1.0, 0.3, 0.5, 0.7, 0.45, 0.55};
  for (double target : targets) {
    filter.SetTargetKnob(target);
    // 40 blocks are 2560 frames. The longest move, from 0.0 to 1.0, takes 960, so the knob arrives
    // at each target and also spends time at rest on it.
    for (int block = 0; block < 40; ++block) filter.Process(view);
  }
  filter.Reset();
  filter.SetTargetKnob(0.2);
  filter.Process(AudioBufferView(longBuffer));
  EXPECT_TRUE(corvane::test::IsRealtimeSafe(scope));
}

}  // namespace
}  // namespace corvane::audio
