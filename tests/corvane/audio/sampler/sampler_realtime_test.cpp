// The sampler on the audio thread: nothing it does after construction allocates, frees or locks,
// and where the last reference to a sample or tempo map goes.
#include "corvane/audio/sampler/sampler.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "sampler_fixture.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"

namespace corvane::audio {
namespace {

using test::CacheSample;
using test::ScriptedVoice;

class SamplerRealtimeTest : public test::SamplerFixture {};

// Some pad controllers and broken MIDI send note-ons without note-offs.
TEST_F(SamplerRealtimeTest, AFloodOfNoteOnsWithoutOffsAllocatesNothing) {
  MakeSampler(16, 3, 34, 33);
  Add(0);
  corvane::test::RealtimeScope scope;
  for (int i = 0; i < 1000; ++i) sampler->NoteOn(static_cast<std::uint16_t>(i % 128), 0.7f);
  EXPECT_TRUE(corvane::test::IsRealtimeSafe(scope));
  ASSERT_EQ(sampler->GetHeldNotes().size(), Sampler::kMaxHeldNotes);
  // The oldest entries went: the list holds the last 128 note-ons.
  EXPECT_EQ(sampler->GetHeldNotes().front(), (1000 - 128) % 128);
  EXPECT_EQ(sampler->GetHeldNotes().back(), 999 % 128);
  EXPECT_EQ(sampler->GetActiveVoices().size(), 16u);
}

// A sample whose audio only the sampler holds: a block that removes it while its voices play frees
// nothing, and the message thread's drain frees the sample and its whole cache.
TEST_F(SamplerRealtimeTest, ABlockThatRemovesASampleFreesNothing) {
  MakeSampler(16, 3, 34, 33);
  std::weak_ptr<AudioCache> cache;
  {
    // Ten seconds of audio: 59 chunks to free.
    auto long_ = std::make_shared<AudioCache>("long.wav", 48000.0, 480000, 0, 8192);
    AudioBuffer audio(2, 480000);
    long_->GetAudioChunkCache().Write(0, AudioBufferView(audio));
    cache = long_;
    Add(0, std::make_shared<AudioCacheSample>(long_, GetDefaultSampleDefinition()));
  }  // the message thread's references go here
  sampler->NoteOn(60, 1.0f);
  sampler->NoteOn(64, 1.0f);
  {
    corvane::test::RealtimeScope scope;
    Render(500);
    sampler->NoteOff(60, 0.0f);
    Render(10);
    sampler->RemoveSample(0);
    Render(10);
    EXPECT_TRUE(corvane::test::IsRealtimeSafe(scope));
  }
  EXPECT_TRUE(sampler->GetActiveVoices().empty());
  ASSERT_FALSE(cache.expired());

  std::size_t released = 0;
  std::thread message([&] { released = sampler->ReleaseRemovedSamples(); });
  message.join();
  EXPECT_EQ(released, 1u);
  EXPECT_TRUE(cache.expired());
}

TEST_F(SamplerRealtimeTest, TheLastReferenceToATempoMapGoesWhereItIsReplaced) {
  MakeSampler(1, 0);
  Voice& voice = *sampler->GetVoices()[0];
  voice.SetTempoMap(std::make_shared<const musical_theory::TempoMap>(
      120.0, 0.25, musical_theory::DefaultTimeSignature));
  const auto next = std::make_shared<const musical_theory::TempoMap>(
      90.0, 0.25, musical_theory::DefaultTimeSignature);
  corvane::test::RealtimeScope scope;
  voice.SetTempoMap(next);  // the first map had no other owner
  EXPECT_GT(scope.Frees(), 0u);
  scope.Reset();
  voice.SetTempoMap(next);  // the test keeps this one
  EXPECT_EQ(scope.Frees(), 0u);
}

// The engine's sampler (19 voices) through every operation in random order.
TEST_F(SamplerRealtimeTest, EveryOperationAllocatesAndLocksNothingInANineteenVoiceStressRun) {
  MakeSampler(16, 3, 34, 33);
  const auto a = Add(0);
  const auto b = Add(1);
  const auto c = Add(2, CacheSample(false));
  b->lowVelocity = 64;
  c->polyphonic = false;
  c->outputChannels = {2, 2};
  std::mt19937 random(5);
  corvane::test::RealtimeScope scope;
  for (int block = 0; block < 3000; ++block) {
    const int action = static_cast<int>(random() % 40);
    const auto note = static_cast<std::uint16_t>(36 + random() % 32);
    const float velocity = static_cast<float>(random() % 128) / 127.0f;
    switch (action) {
      case 0:
        sampler->StopSample(static_cast<std::int32_t>(random() % 3), random() % 2 == 0);
        break;
      case 1:
        sampler->StopAll(random() % 2 == 0);
        break;
      case 2:
        sampler->SetSampleParameter(static_cast<std::int32_t>(random() % 3),
                                    static_cast<std::uint32_t>(random() % 30), 0.5);
        break;
      case 3:
        sampler->SetSampleOutputChannel(2, {static_cast<std::int32_t>(2 * (random() % 17)), 2});
        break;
      case 4:
        sampler->SetSyncBpm(100.0 + block % 50);
        break;
      case 5:
        if (!sampler->GetActiveVoices().empty())
          sampler->ReleaseVoice(*sampler->GetActiveVoices().back());
        break;
      case 6:
        sampler->SetMaxPolyphony(random() % 2 ? 1 : 1000);
        sampler->glideEnabled = random() % 2 == 0;
        sampler->glideDuration = 0.1;
        sampler->glideMode = random() % 2 ? GlideMode::SUSTAIN : GlideMode::TRIGGER;
        break;
      case 7:
        sampler->GetMixer().SetMuted(random() % 2 == 0);
        break;
      default:
        if (action % 2 == 0)
          sampler->NoteOn(note, velocity);
        else
          sampler->NoteOff(note, velocity);
    }
    if (action == 9 && !sampler->GetActiveVoices().empty())
      Impl(sampler->GetActiveVoices().front()).endAfter = 0;  // ends by itself in this block
    Render();
    sampler->IsGlideActive();
  }
  sampler->Reset();
  EXPECT_TRUE(corvane::test::IsRealtimeSafe(scope));
  EXPECT_LE(sampler->GetActiveVoices().size() + sampler->GetFadingVoices().size() +
                sampler->GetFreeVoices().size(),
            19u);
  EXPECT_EQ(sampler->GetFreeVoices().size(), 19u);
  EXPECT_GT(started.size(), 500u);
}

}  // namespace
}  // namespace corvane::audio
