// Switching the pitch-shifting method while a voice plays: the phase vocoder and the resampling
// source hand each other the sample, position, pitch ratio and speed.
#include <gtest/gtest.h>

#include <cmath>

#include "corvane/audio/sampler/standard_voice.h"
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
  const double ratio = std::pow(2.0, 3.0 / 12.0);
  voice->Start(sample, 60, 1.0);
  // Resampled, the key follows the speed: 1000 Hz up 3 semitones and by 1.25.
  const test::Rendered resampled = test::RenderVoice(*voice, 9600, 512);
  const std::vector<float> tail(resampled.left.begin() + 1600, resampled.left.end());
  EXPECT_NEAR(test::PeakFrequency(tail, kRate, 1486.0, 20.0), 1000.0 * ratio * 1.25, 1.0);
  const double before = voice->GetPlayhead();
  EXPECT_NEAR(before, 0.5 + 1.25 * 9600 / kRate * ratio, 1.0 / kRate);
  // Held by the resampling source among others.
  const long references = sample.use_count();

  // The resampling source lets the sample go; the phase vocoder and its reader hold it.
  voice->SetParameter(P::PITCH_SHIFTING_METHOD, 0);
  EXPECT_EQ(sample.use_count(), references + 1);
  // Through the phase vocoder the key no longer follows the speed: 1000 Hz up 3 semitones only,
  // and the playhead goes on from where it was at the speed.
  const test::Rendered out = test::RenderVoice(*voice, 48000, 512);
  const std::vector<float> middle(out.left.begin() + 12000, out.left.end());
  EXPECT_NEAR(test::PeakFrequency(middle, kRate, 1189.0, 20.0), 1000.0 * ratio, 1.0);
  EXPECT_NEAR(voice->GetPlayhead(), before + 1.25 * 1.0, 0.001);

  // And back: the resampling source goes on where the phase vocoder was, with its pitch and speed.
  const double vornPosition = voice->GetPlayhead();
  voice->SetParameter(P::PITCH_SHIFTING_METHOD, 1);
  EXPECT_EQ(sample.use_count(), references);  // the phase vocoder let it go
  const test::Rendered back = test::RenderVoice(*voice, 9600, 512);
  const std::vector<float> backTail(back.left.begin() + 1600, back.left.end());
  EXPECT_NEAR(test::PeakFrequency(backTail, kRate, 1486.0, 20.0), 1000.0 * ratio * 1.25, 1.0);
  EXPECT_NEAR(voice->GetPlayhead(), vornPosition + 1.25 * 9600 / kRate * ratio, 0.001);
  // Key precedence: method 2 keeps resampling and holds the speed at 1.
  voice->SetParameter(P::PITCH_SHIFTING_METHOD, 2);
  const double held = voice->GetPlayhead();
  const test::Rendered unsped = test::RenderVoice(*voice, 9600, 512);
  const std::vector<float> unspedTail(unsped.left.begin() + 1600, unsped.left.end());
  EXPECT_NEAR(test::PeakFrequency(unspedTail, kRate, 1189.0, 20.0), 1000.0 * ratio, 1.0);
  EXPECT_NEAR(voice->GetPlayhead(), held + 9600 / kRate * ratio, 1.0 / kRate);
}

TEST_F(MethodSwitchTest, APhaseVocoderVoicePlaysAtItsSpeedToItsEnd) {
  sample->values[P::PITCH_SHIFTING_METHOD] = 0;
  sample->values[P::END_POSITION] = 1.5;
  voice->Start(sample, 60, 1.0);
  const test::Rendered out = test::RenderVoice(*voice, 96000, 512);
  // One second of sample at speed 1.25 takes 0.8 s (resampled, up 3 semitones, 0.67 s).
  EXPECT_NEAR(static_cast<double>(out.playedFrames), 0.8 * kRate, 512.0);
  EXPECT_EQ(voice->GetState(), State::END_WHILE_HELD);
}

TEST_F(MethodSwitchTest, ALoopLeftInTheResamplingSourceDoesNotHoldAPhaseVocoderVoice) {
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  sample->values[P::LOOP_START_POSITION] = 0.6;
  sample->values[P::LOOP_END_POSITION] = 0.7;
  sample->values[P::END_POSITION] = 1.0;
  // Resampled, the loop holds the voice.
  const auto looping = test::PreparedVoice(kRate, 512);
  looping->Start(sample, 60, 1.0);
  (void)test::RenderVoice(*looping, 96000, 512);
  ASSERT_EQ(looping->GetState(), State::PLAYING);
  voice->Start(sample, 60, 1.0);
  voice->SetParameter(P::PITCH_SHIFTING_METHOD, 0);
  (void)test::RenderVoice(*voice, 96000, 512);
  EXPECT_EQ(voice->GetState(), State::END_WHILE_HELD);
  EXPECT_EQ(voice->GetPlayhead(), 1.0);
}

}  // namespace
}  // namespace corvane::audio
