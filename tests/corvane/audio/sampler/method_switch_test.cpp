// Switching the pitch-shifting method while a voice plays: the phase vocoder and the resampling
// source hand each other the sample, position, pitch ratio and speed.
#include <gtest/gtest.h>

#include <cmath>

#include "corvane/audio/sampler/standard_voice.h"
#include "corvane/audio/sampler/vorn_audio_source.h"
#include "corvane/log/realtime_log.h"
#include "corvane/platform/denormals.h"
#include "voice_test_support.h"

namespace corvane::audio {
namespace {

using test::P;
using State = Voice::VoiceImpl::State;

constexpr double kRate = 48000.0;

class MethodSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    voice = test::PreparedVoice(kRate, 512);
    sample = test::ToneSample(4 * 48000, kRate, 1000.0);
    sample->values[P::START_POSITION] = 0.5;
    sample->values[P::PITCH_SEMITONE_OFFSET] = 3;
    sample->values[P::PLAYBACK_SPEED] = 1.25;
  }
  void TearDown() override { log::DrainRealtimeLog(); }

  platform::DenormalGuard denormals;
  std::unique_ptr<StandardVoice> voice;
  std::shared_ptr<AudioCacheSample> sample;
};

TEST_F(MethodSwitchTest, TheNewSourceTakesSamplePositionPitchAndSpeed) {
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  voice->Start(sample, 60, 1.0);
  ASSERT_TRUE(voice->IsResamplingSourceActive());
  (void)test::RenderVoice(*voice, 9600, 512);
  const double before = voice->GetActiveSource().GetPosition();
  EXPECT_NEAR(before, 0.5 + 1.25 * 9600 / kRate * std::pow(2.0, 3.0 / 12.0), 1.0 / kRate);

  voice->SetParameter(P::PITCH_SHIFTING_METHOD, 0);
  ASSERT_FALSE(voice->IsResamplingSourceActive());
  const VoiceAudioSource& vorn = voice->GetActiveSource();
  ASSERT_NE(dynamic_cast<const VornAudioSource*>(&vorn), nullptr);
  EXPECT_EQ(vorn.GetSample(), sample);
  EXPECT_EQ(voice->GetResamplingSource().GetSample(), nullptr);
  EXPECT_NEAR(vorn.GetPosition(), before, 0.001);
  EXPECT_DOUBLE_EQ(vorn.GetPitchRatio(), std::pow(2.0, 3.0 / 12.0));
  EXPECT_DOUBLE_EQ(vorn.GetSpeed(), 1.25);

  // Through the phase vocoder the key no longer follows the speed: 1000 Hz up 3 semitones only.
  const test::Rendered out = test::RenderVoice(*voice, 48000, 512);
  const std::vector<float> middle(out.left.begin() + 12000, out.left.end());
  EXPECT_NEAR(test::PeakFrequency(middle, kRate, 1189.0, 20.0), 1000.0 * std::pow(2.0, 3.0 / 12.0),
              1.0);
  EXPECT_NEAR(voice->GetPlayhead(), before + 1.25 * 1.0, 0.001);

  // And back: the resampling source goes on where the phase vocoder was.
  const double vornPosition = vorn.GetPosition();
  voice->SetParameter(P::PITCH_SHIFTING_METHOD, 1);
  ASSERT_TRUE(voice->IsResamplingSourceActive());
  EXPECT_EQ(vorn.GetSample(), nullptr);
  EXPECT_EQ(voice->GetResamplingSource().GetSample(), sample);
  EXPECT_NEAR(voice->GetActiveSource().GetPosition(), vornPosition, 0.001);
  EXPECT_DOUBLE_EQ(voice->GetActiveSource().GetPitchRatio(), std::pow(2.0, 3.0 / 12.0));
  EXPECT_DOUBLE_EQ(voice->GetActiveSource().GetSpeed(), 1.25);
  // Key precedence: method 2 keeps the source and holds the speed at 1.
  voice->SetParameter(P::PITCH_SHIFTING_METHOD, 2);
  EXPECT_TRUE(voice->IsResamplingSourceActive());
  EXPECT_EQ(voice->GetActiveSource().GetSpeed(), 1.0);
}

TEST_F(MethodSwitchTest, APhaseVocoderVoicePlaysAtItsSpeedToItsEnd) {
  sample->values[P::PITCH_SHIFTING_METHOD] = 0;
  sample->values[P::END_POSITION] = 1.5;
  voice->Start(sample, 60, 1.0);
  ASSERT_FALSE(voice->IsResamplingSourceActive());
  const test::Rendered out = test::RenderVoice(*voice, 96000, 512);
  // One second of sample at speed 1.25 takes 0.8 s.
  EXPECT_NEAR(static_cast<double>(out.playedFrames), 0.8 * kRate, 512.0);
  EXPECT_EQ(voice->GetState(), State::END_WHILE_HELD);
}

TEST_F(MethodSwitchTest, ALoopLeftInTheResamplingSourceDoesNotHoldAPhaseVocoderVoice) {
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  sample->values[P::LOOP_START_POSITION] = 0.6;
  sample->values[P::LOOP_END_POSITION] = 0.7;
  sample->values[P::END_POSITION] = 1.0;
  voice->Start(sample, 60, 1.0);
  ASSERT_TRUE(voice->GetResamplingSource().IsLoopActive());
  voice->SetParameter(P::PITCH_SHIFTING_METHOD, 0);
  (void)test::RenderVoice(*voice, 96000, 512);
  EXPECT_EQ(voice->GetState(), State::END_WHILE_HELD);
  EXPECT_EQ(voice->GetPlayhead(), 1.0);
}

}  // namespace
}  // namespace corvane::audio
