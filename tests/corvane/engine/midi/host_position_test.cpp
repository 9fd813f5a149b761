// The host's play head read through the framework's position query.
#include "corvane/engine/host_position.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

namespace corvane::quillfin::engine {
namespace {

// Checks that ReadHostPosition copies into a HostPosition what the play head reports and tells by
// its return value whether there was an answer. The fake hands back the optional stored in answer,
// empty until the test assigns one, so the test walks the two failing paths first, a null head and
// an empty answer, and then a filled one.
class FakePlayHead : public juce::AudioPlayHead {
 public:
  juce::Optional<PositionInfo> getPosition() const override { return answer; }
  juce::Optional<PositionInfo> answer;
};

TEST(HostPosition, ReadsWhatThePlayHeadTellsAndKeepsTheRest) {
  HostPosition position;
  EXPECT_FALSE(ReadHostPosition(nullptr, position));
  FakePlayHead head;
  EXPECT_FALSE(ReadHostPosition(&head, position));  // no answer for this block

  juce::AudioPlayHead::PositionInfo info;
  info.setBpm(93.5);
  info.setTimeSignature(juce::AudioPlayHead::TimeSignature{3, 8});
  info.setTimeInSamples(48000);
  info.setTimeInSeconds(1.0);
  info.setPpqPosition(1.5585);
  info.setIsPlaying(true);
  head.answer = info;
  position.ppqPositionOfLastBarStart = 7.0;  // not given: kept
  ASSERT_TRUE(ReadHostPosition(&head, position));
  EXPECT_EQ(position.bpm, 93.5);
  EXPECT_EQ(position.timeSignatureNumerator, 3);
  EXPECT_EQ(position.timeSignatureDenominator, 8);
  EXPECT_EQ(position.timeInSamples, 48000);
  EXPECT_EQ(position.timeInSeconds, 1.0);
  EXPECT_EQ(position.ppqPosition, 1.5585);
  EXPECT_EQ(position.ppqPositionOfLastBarStart, 7.0);
  EXPECT_TRUE(position.isPlaying);
  // info was never given these two flags, and PositionInfo holds them as false by default.
  EXPECT_FALSE(position.isRecording);
  EXPECT_FALSE(position.isLooping);
}

}  // namespace
}  // namespace corvane::quillfin::engine
