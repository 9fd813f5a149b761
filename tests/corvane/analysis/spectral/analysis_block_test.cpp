#include <gtest/gtest.h>

#include <vector>

#include "corvane/analysis/analysis_block.h"
#include "support/log_capture.h"

namespace corvane::analysis {
namespace {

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
  block.channels[1] = interleaved.data() + 1;
  std::vector<float> out(4);
  MixToMono(block, out.data());
  EXPECT_EQ(out, (std::vector<float>{2, 6, 10, 14}));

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
  std::vector<float> out(3, 7.0f);
  MixToMono(block, out.data());
  EXPECT_EQ(out, (std::vector<float>{0, 0, 0}));
}

TEST(IsSupportedSampleRate, RefusesRatesOutsideTheSupportedRangeWithAWarning) {
  test::LogCapture capture;
  EXPECT_TRUE(IsSupportedSampleRate(44100.0, "Analyser"));
  EXPECT_TRUE(IsSupportedSampleRate(384000.0, "Analyser"));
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
