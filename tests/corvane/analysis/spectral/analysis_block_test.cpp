/*
 * Checks how an AnalysisBlock's planar or interleaved float channels become one mono signal, and
 * what guards the samples and sample rates that enter the analysis. The tests build blocks by hand
 * from raw pointers into local vectors, so those vectors must outlive every use of the block.
 * MixToMono computes the average, DownMix prefers a mix the block already carries, and
 * FullScaleBlock hands back either the caller's own channels or a cleaned copy. Because a cleaned
 * copy drops the carried mix, cleaning has to come before any down-mix that is to be kept.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "corvane/analysis/analysis_block.h"
#include "support/log_capture.h"

namespace corvane::analysis {
namespace {

// The expected values depend on where rounding happens: channels are summed in float, then
// multiplied by the reciprocal of the channel count in double, and only then narrowed to float.
TEST(MixToMono, AveragesChannelsInSinglePrecisionThenScalesInDouble) {
  const std::vector<float> left{1.0f, 0.25f, 1e8f, -1.0f};
  const std::vector<float> right{0.0f, 0.5f, 1.0f, 1.0f};
  const std::vector<float> third{0.0f, 0.125f, -1e8f, 0.3f};
  AnalysisBlock stereo;
  stereo.frames = 4;
  stereo.channelCount = 2;
  stereo.channels[0] = left.data();
  stereo.channels[1] = right.data();
  std::vector<float> out(4);
  MixToMono(stereo, out.data());
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], 0.375f);
  EXPECT_EQ(out[2], 5e7f);  // 1e8 + 1 rounds to 1e8 in float
  EXPECT_EQ(out[3], 0.0f);

  AnalysisBlock three = stereo;
  three.channelCount = 3;
  three.channels[2] = third.data();
  MixToMono(three, out.data());
  // For frame 1 the float sum is 0.25 + 0.5 + 0.125 = 0.875, scaled by a double 1/3. Dividing in
  // float could differ in the last bit and fail the exact comparison.
  EXPECT_EQ(out[1], static_cast<float>(static_cast<double>(0.875f) * (1.0 / 3.0)));
  EXPECT_EQ(out[2], 0.0f);  // (1e8 + 1) − 1e8 in float
  EXPECT_EQ(out[3], static_cast<float>(static_cast<double>(0.3f) * (1.0 / 3.0)));
}

TEST(MixToMono, FollowsStrideAndSubBlocks) {
  // Interleaved stereo: stride 2.
  const std::vector<float> interleaved{1, 3, 5, 7, 9, 11, 13, 15};
  AnalysisBlock block;
  block.frames = 4;
  block.channelCount = 2;
  block.stride = 2;
  block.channels[0] = interleaved.data();
  // Both channels share one array: the right one starts one float later, and the stride of 2 steps
  // over the other channel's samples.
  block.channels[1] = interleaved.data() + 1;
  std::vector<float> out(4);
  MixToMono(block, out.data());
  EXPECT_EQ(out, (std::vector<float>{2, 6, 10, 14}));

  // Offsets count frames, not floats: frame 2 starts at element 4, so the first mix is (9 + 11) /
  // 2 = 10.
  const AnalysisBlock tail = block.Sub(2, 2);
  EXPECT_EQ(tail.frames, 2u);
  EXPECT_EQ(tail.stride, 2u);
  std::vector<float> two(2);
  MixToMono(tail, two.data());
  EXPECT_EQ(two, (std::vector<float>{10, 14}));
}

TEST(MixToMono, BlockWithoutChannelsGivesZeros) {
  AnalysisBlock block;
  block.frames = 3;
  // The 7s prove that the zeros are written, not left over from the vector's construction.
  std::vector<float> out(3, 7.0f);
  MixToMono(block, out.data());
  EXPECT_EQ(out, (std::vector<float>{0, 0, 0}));
}

TEST(DownMix, TakesTheMixTheBlockCarriesAndFollowsSubBlocks) {
  const std::vector<float> left{1, 2, 3, 4, 5, 6};
  const std::vector<float> right{3, 4, 5, 6, 7, 8};
  AnalysisBlock block;
  block.frames = 6;
  block.channelCount = 2;
  block.channels[0] = left.data();
  block.channels[1] = right.data();
  std::vector<float> room(6, 0.0f);
  // With no carried mix, DownMix fills the given room and returns it. Callers must use the
  // returned pointer, as the room stays untouched when a mix is carried.
  EXPECT_EQ(DownMix(block, room.data()), room.data());
  EXPECT_EQ(room, (std::vector<float>{2, 3, 4, 5, 6, 7}));

  const std::vector<float> carried = room;
  block.mono = carried.data();
  std::vector<float> unused(6, 0.0f);
  EXPECT_EQ(DownMix(block, unused.data()), carried.data());
  // Sub has to advance the carried mix along with the channels, here by 4 frames, or the mix would
  // belong to other samples.
  const float* tail = DownMix(block.Sub(4, 2), unused.data());
  EXPECT_EQ(tail, carried.data() + 4);
  EXPECT_EQ(unused, std::vector<float>(6, 0.0f));
}

// Any sample beyond full scale, at any place of a block (the checks go four samples at a time,
// then one by one), has the block copied with it cleaned; a block at full scale passes as it is.
TEST(FullScaleBlock, FindsASampleBeyondFullScaleAnywhereInTheBlock) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float value, cleaned;
  } cases[] = {{nan, 0.0f}, {inf, 0.0f}, {-inf, 0.0f}, {1.0000001f, 1.0f}, {-3.4e38f, -1.0f}};
  for (const auto& c : cases) {
    // Eleven samples make two groups of four plus three single ones, so both kinds of check meet
    // the bad value at every position.
    for (std::uint32_t at = 0; at < 11; ++at) {
      SCOPED_TRACE(testing::Message() << c.value << " at " << at);
      std::vector<float> left(11, 1.0f);
      std::vector<float> right(11, -1.0f);
      AnalysisBlock block;
      block.frames = 11;
      block.channelCount = 2;
      block.channels[0] = left.data();
      block.channels[1] = right.data();
      FullScaleBlock fullScale;
      EXPECT_EQ(fullScale.Clean(block).channels[0], left.data());  // ±1 exactly is within
      right[at] = c.value;
      block.mono = left.data();  // a down-mix made before cleaning is not the clean block's
      const AnalysisBlock clean = fullScale.Clean(block);
      ASSERT_NE(clean.channels[1], right.data());
      EXPECT_EQ(clean.mono, nullptr);
      EXPECT_EQ(clean.channels[1][at], c.cleaned);
      // Only the offending sample may change; its neighbour, wrapping from 10 to 0, keeps its
      // value.
      EXPECT_EQ(clean.channels[1][(at + 1) % 11], -1.0f);
      EXPECT_EQ(clean.channels[0][at], 1.0f);
    }
  }
}

TEST(IsSupportedSampleRate, RefusesRatesOutsideTheSupportedRangeWithAWarning) {
  test::LogCapture capture;
  EXPECT_TRUE(IsSupportedSampleRate(44100.0, "Analyser"));
  EXPECT_TRUE(IsSupportedSampleRate(384000.0, "Analyser"));
  // Accepted rates log nothing, so the two warnings read below come from the refusals alone. The
  // upper limit of 384000 is itself accepted.
  EXPECT_EQ(capture.Lines().size(), 0u);
  EXPECT_FALSE(IsSupportedSampleRate(384001.0, "Analyser"));
  EXPECT_FALSE(IsSupportedSampleRate(0.0, "Analyser"));
  EXPECT_EQ(capture.Texts(google::GLOG_WARNING, "Analysis"),
            (std::vector<std::string>{
                "Analyser: the sample rate 384001 Hz is not supported (it must be above 0 and "
                "at most 384000 Hz); no analysis.",
                "Analyser: the sample rate 0 Hz is not supported (it must be above 0 and at "
                "most 384000 Hz); no analysis."}));
}

}  // namespace
}  // namespace corvane::analysis
