/*
 * Drives the voice mixer with scripted voices of known constant level and reads the mix back from
 * the output samples. The fixture builds the voices, points the mixer at them and records each
 * stop callback; a test then starts voices and calls Process on views of differing width and
 * length. Levels are powers of two, so a sample's value tells which voices reached that channel.
 * Beyond the mix itself, the tests cover silent flags, voices outside the view, oversized blocks,
 * mute fades and the absence of allocation and locking.
 */
#include "corvane/audio/sampler/voice_mixer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "corvane/platform/denormals.h"
#include "scripted_voice.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"

namespace corvane::audio {
namespace {

using test::ScriptedVoice;

constexpr double kRate = 48000.0;
constexpr std::uint64_t kBlock = 64;

// A sampler's voices and output: scripted voices at levels 1, 2, 4, ... on chosen channel pairs.
class VoiceMixerTest : public ::testing::Test {
 protected:
  // Voice i plays at level 2^i on the two channels from firstChannels[i]. Each Voice owns its
  // scripted part, and `scripted` keeps raw pointers to them, valid only as long as `voices` is
  // left alone.
  void MakeVoices(std::int32_t outputs, const std::vector<std::int32_t>& firstChannels) {
    std::vector<Voice*> pointers;
    for (std::size_t i = 0; i < firstChannels.size(); ++i) {
      auto impl = std::make_unique<ScriptedVoice>(static_cast<float>(1 << i));
      scripted.push_back(impl.get());
      voices.push_back(std::make_unique<Voice>(static_cast<std::int32_t>(i), std::move(impl)));
      voices.back()->SetOutputChannels({firstChannels[i], 2});
      voices.back()->SetSampleRate(kRate);
      voices.back()->SetStoppedCallback(
          [this](const std::shared_ptr<Sample>&, Voice& v, bool byItself) {
            ended.push_back({v.GetId(), byItself});
          });
      pointers.push_back(voices.back().get());
    }
    mixer = std::make_unique<VoiceMixer>(outputs, pointers);
    mixer->Prepare(kBlock, kRate);
  }
  void StartAll() {
    for (ScriptedVoice* v : scripted) v->Start(sample, 60, 1.0);
  }

  platform::DenormalGuard denormals;
  std::shared_ptr<Sample> sample = std::make_shared<test::FakeSample>();
  std::vector<ScriptedVoice*> scripted;
  std::vector<std::unique_ptr<Voice>> voices;
  // Declared after `voices` so that it is destroyed before them: it was built from raw pointers to
  // those voices.
  std::unique_ptr<VoiceMixer> mixer;
  std::vector<std::pair<int, bool>> ended;
};

// Filled with 9, which no mix in the tests that use it can reach: they have at most three voices,
// whose levels 1, 2 and 4 add up to 7.
AudioBuffer Garbage(std::uint64_t channels, std::uint64_t frames) {
  AudioBuffer buffer(channels, frames);
  for (std::uint64_t c = 0; c < channels; ++c)
    for (std::uint64_t i = 0; i < frames; ++i) buffer.GetChannel(c)[i] = 9.0f;
  return buffer;
}

TEST_F(VoiceMixerTest, FirstVoiceWritesLaterVoicesAddAndUntouchedChannelsAreSilent) {
  // The output as the host side hands it over: left with old samples and not marked silent, or
  // cleared and marked so (its untouched channels are then left as they are).
  for (const bool cleared : {false, true}) {
    SCOPED_TRACE(cleared ? "cleared" : "old samples");
    // The mixer goes first, since it points at the voices cleared below.
    mixer.reset();
    scripted.clear();
    voices.clear();
    MakeVoices(18, {0, 0, 4});
    StartAll();
    AudioBuffer output = Garbage(18, kBlock);
    AudioBufferView view(output);
    if (cleared) {
      view.Clear();
      EXPECT_EQ(view.GetSilentMask(), AudioBufferView::kAllSilent);
    }
    mixer->Process(view);
    for (std::uint64_t c = 0; c < 18; ++c) {
      SCOPED_TRACE(c);
      // Voices 0 and 1 share channels 0 and 1 (1 + 2 = 3), and voice 2 is alone on 4 and 5.
      const float expected = c < 2 ? 3.0f : (c == 4 || c == 5) ? 4.0f : 0.0f;
      for (std::uint64_t i = 0; i < kBlock; ++i) ASSERT_EQ(output.GetChannel(c)[i], expected);
      // Every channel a voice wrote has its silent bit cleared, the others are marked silent.
      EXPECT_EQ(view.IsChannelSilent(c), expected == 0.0f);
    }
    // The first voice rendered in place, the second into the scratch buffer.
    for (ScriptedVoice* v : scripted) EXPECT_EQ(v->lastRenderChannels, 2u);
  }
}

TEST_F(VoiceMixerTest, VoicesThatDoNotPlayAreNotRendered) {
  MakeVoices(2, {0, 0});
  scripted[1]->Start(sample, 60, 1.0);
  // Given a state without being started, so this voice must be skipped although it comes first in
  // the list.
  scripted[0]->state = ScriptedVoice::END_WHILE_HELD;
  AudioBuffer output = Garbage(2, kBlock);
  AudioBufferView view(output);
  mixer->Process(view);
  EXPECT_EQ(scripted[0]->Count(ScriptedVoice::RENDER), 0);
  EXPECT_EQ(output.GetChannel(0)[0], 2.0f);  // the playing one writes in place
}

// A 16-bus host, a restored project or the metronome's 18-output sampler rendering into a stereo
// view: the pair beyond the view plays on unheard and nothing is written out of bounds.
TEST_F(VoiceMixerTest, AVoiceBeyondTheViewKeepsAdvancingAndEndsNormally) {
  // Voice 0 lies past the two-channel view and voice 2 starts at a negative channel, so only voice
  // 1, at level 2, is heard.
  MakeVoices(18, {16, 0, -2});
  StartAll();
  scripted[0]->endAfter = 3 * kBlock;
  AudioBuffer output = Garbage(2, kBlock);
  for (int block = 0; block < 4; ++block) {
    AudioBufferView view(output);
    mixer->Process(view);
    EXPECT_EQ(output.GetChannel(0)[0], 2.0f);
  }
  // Voice 0 ends by itself after 192 frames, so the fourth block must not advance it further.
  EXPECT_EQ(voices[0]->GetFramesRendered(), static_cast<std::int64_t>(3 * kBlock));
  EXPECT_EQ(scripted[0]->state, ScriptedVoice::IDLE);
  EXPECT_EQ(ended, (std::vector<std::pair<int, bool>>{{0, true}}));
  EXPECT_EQ(scripted[2]->Count(ScriptedVoice::RENDER), 4);
}

TEST_F(VoiceMixerTest, BlocksLongerThanPreparedAreRenderedInPreparedPieces) {
  MakeVoices(2, {0, 0});
  StartAll();
  AudioBuffer output = Garbage(4, 3 * kBlock + 10);
  AudioBufferView view(output);
  mixer->Process(view);
  for (std::uint64_t i = 0; i < output.GetNumFrames(); ++i) {
    ASSERT_EQ(output.GetChannel(0)[i], 3.0f) << i;
    ASSERT_EQ(output.GetChannel(3)[i], 0.0f) << i;
  }
  // 202 frames split into pieces of 64, 64, 64 and 10, hence four renders with 10 frames in the
  // last.
  EXPECT_EQ(scripted[1]->Count(ScriptedVoice::RENDER), 4);
  EXPECT_EQ(scripted[1]->lastRenderFrames, 10u);
  EXPECT_EQ(voices[1]->GetFramesRendered(), static_cast<std::int64_t>(3 * kBlock + 10));
  EXPECT_FALSE(view.IsChannelSilent(0));
  EXPECT_TRUE(view.IsChannelSilent(2));
  EXPECT_TRUE(view.IsChannelSilent(3));
}

TEST_F(VoiceMixerTest, MutingFadesOverThreeMillisecondsThenRendersNothing) {
  MakeVoices(2, {0});
  StartAll();
  // The first mute after Prepare fades from full level.
  mixer->SetMuted(true);
  // The voice plays at level 1, so each output sample is the fade gain itself, collected across
  // blocks to show that the ramp runs on over their borders.
  std::vector<float> gains;
  for (int block = 0; block < 3; ++block) {  // 192 frames; the fade is 144
    AudioBuffer output(2, kBlock);
    AudioBufferView view(output);
    mixer->Process(view);
    for (std::uint64_t i = 0; i < kBlock; ++i) gains.push_back(output.GetChannel(1)[i]);
  }
  EXPECT_EQ(gains[0], 1.0f);
  EXPECT_GT(gains[100], 0.0f);
  EXPECT_LT(gains[100], gains[50]);
  EXPECT_NEAR(gains[143], 0.0f, 1e-6);  // the ramp's last gain, in single precision
  EXPECT_EQ(gains[144], 0.0f);
  EXPECT_EQ(gains[191], 0.0f);
  // Taken once the fade is over: a fully muted block must neither render the voice nor move its
  // frame count.
  const int renders = scripted[0]->Count(ScriptedVoice::RENDER);
  const std::int64_t frames = voices[0]->GetFramesRendered();

  AudioBuffer output = Garbage(2, kBlock);
  AudioBufferView view(output);
  mixer->Process(view);
  EXPECT_EQ(output.GetChannel(0)[5], 0.0f);
  EXPECT_EQ(view.GetSilentMask(), AudioBufferView::kAllSilent);
  EXPECT_EQ(scripted[0]->Count(ScriptedVoice::RENDER), renders);
  EXPECT_EQ(voices[0]->GetFramesRendered(), frames);

  mixer->SetMuted(false);
  // 256 frames leave room for the whole 144-frame fade in, so the last sample is back at full
  // level.
  AudioBuffer back(2, 4 * kBlock);
  AudioBufferView backView(back);
  mixer->Process(backView);
  EXPECT_EQ(back.GetChannel(0)[0], 0.0f);
  EXPECT_EQ(back.GetChannel(0)[4 * kBlock - 1], 1.0f);
}

TEST_F(VoiceMixerTest, PrepareWhileMutedStartsSilentAndUnmutesWithAFade) {
  MakeVoices(2, {0});
  StartAll();
  mixer->SetMuted(true);
  // Preparing again with the mute already set skips the fade out: the first sample is 0, where a
  // mute after Prepare starts from 1.
  mixer->Prepare(kBlock, kRate);
  AudioBuffer output = Garbage(2, kBlock);
  AudioBufferView view(output);
  mixer->Process(view);
  EXPECT_EQ(output.GetChannel(0)[0], 0.0f);
  mixer->SetMuted(false);
  AudioBuffer next(2, kBlock);
  AudioBufferView nextView(next);
  mixer->Process(nextView);
  EXPECT_EQ(next.GetChannel(0)[0], 0.0f);
  // Frame 63 is still inside the 144-frame fade, so the gain lies strictly between 0 and 1.
  EXPECT_GT(next.GetChannel(0)[63], 0.0f);
  EXPECT_LT(next.GetChannel(0)[63], 1.0f);
}

TEST_F(VoiceMixerTest, ProcessStopAndMuteAllocateAndLockNothing) {
  // With a four-channel view the voices at 0 and 2 are heard, the one at 30 is beyond the view,
  // and the one at 40 is beyond even the mixer's 34 outputs.
  MakeVoices(34, {0, 0, 2, 30, 40});
  StartAll();
  // Ends in block 20, before the mute at block 30, so a voice's natural end also happens inside
  // the checked scope.
  scripted[2]->endAfter = 20 * kBlock;
  AudioBuffer output(4, kBlock);
  AudioBuffer longOutput(4, 5 * kBlock);
  // The stop callback appends to this vector inside the scope, where growing it would itself
  // allocate.
  ended.reserve(16);
  corvane::test::RealtimeScope scope;
  for (int block = 0; block < 100; ++block) {
    AudioBufferView view(output);
    mixer->Process(view);
    if (block == 30) mixer->SetMuted(true);
    if (block == 50) mixer->SetMuted(false);
    if (block == 60) voices[1]->Stop(Voice::StopMode::IMMEDIATE, 0.0f);
  }
  // Five times the prepared length, so splitting into pieces is checked as well.
  AudioBufferView longView(longOutput);
  mixer->Process(longView);
  mixer->Reset();
  EXPECT_TRUE(corvane::test::IsRealtimeSafe(scope));
}

}  // namespace
}  // namespace corvane::audio
