/*
 * Drives a sampler with notes, stops and rendered blocks, and checks which voice plays what and
 * whether it stands in the active, fading or free list. Every test calls MakeSampler before it
 * uses the sampler, then puts samples into slots and sends notes. What reached a voice is read
 * from its scripted implementation, while the callbacks fill the started and stopped lists. Those
 * lists outlive a MakeSampler call, so a test that checks them in a loop clears them after each
 * case. Render runs one block and then collects the finished voices, so a fade only ends once
 * enough blocks have been rendered.
 */
#include "corvane/audio/sampler/sampler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvane/log/realtime_log.h"
#include "sampler_fixture.h"
#include "support/log_capture.h"

namespace corvane::audio {
namespace {

using test::CacheSample;
using test::ScriptedVoice;
using test::Stopped;

class SamplerTest : public test::SamplerFixture {};

TEST_F(SamplerTest, ConstructionMakesPolyphonyPlusFadeVoicesAllFree) {
  struct Case {
    const char* name;
    std::int32_t outputs, slots;
    std::uint32_t polyphony, fadeVoices;
    std::uint32_t expectedPolyphony;
  };
  const Case cases[] = {
      {"the engine's: 2 × 17 buses, 32 pads and the song", 34, 33, 16, 3, 16},
      {"the metronome's", 18, 2, 1, 3, 1},
      {"polyphony 0 is taken as 1", 2, 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeSampler(c.polyphony, c.fadeVoices, c.outputs, c.slots);
    // The total is the polyphony after clamping plus the fade voices: 16 + 3 = 19, 1 + 3 = 4 and,
    // for polyphony 0, 1 + 0 = 1.
    const std::size_t voices = c.expectedPolyphony + c.fadeVoices;
    ASSERT_EQ(sampler->GetVoices().size(), voices);
    EXPECT_EQ(scripted.size(), voices);
    for (std::size_t id = 0; id < voices; ++id) {
      // A voice's id is its place in the order of creation. The fixture's Impl depends on this,
      // since it finds the scripted implementation by that id.
      EXPECT_EQ(sampler->GetVoices()[id]->GetId(), static_cast<int>(id));
      EXPECT_EQ(scripted[id]->voiceId, static_cast<int>(id));
      EXPECT_EQ(scripted[id]->preparedRate, kRate);
      EXPECT_EQ(sampler->GetVoices()[id]->GetSampleRate(), kRate);
    }
    EXPECT_EQ(sampler->GetFreeVoices().size(), voices);
    EXPECT_TRUE(sampler->GetActiveVoices().empty());
    EXPECT_TRUE(sampler->GetFadingVoices().empty());
    EXPECT_EQ(sampler->GetMaxPolyphony(), c.expectedPolyphony);
    EXPECT_EQ(sampler->GetAllocatedPolyphony(), c.expectedPolyphony);
    EXPECT_EQ(sampler->GetNumFadeVoices(), c.fadeVoices);
    EXPECT_EQ(sampler->GetNumSlots(), c.slots);
    EXPECT_FALSE(sampler->glideEnabled);
    EXPECT_EQ(sampler->glideMode, GlideMode::SUSTAIN);
    EXPECT_EQ(sampler->glideDuration, 0.0);
  }
}

// The limit never leaves 1 … the allocated polyphony, so the voices and candidates always suffice.
TEST_F(SamplerTest, MaximumPolyphonyStaysWithinTheAllocatedOne) {
  MakeSampler(16, 3);
  struct Case {
    std::uint32_t wanted, expected;
  };
  // Zero is raised to 1, and both 17 and the largest 32-bit value come down to the 16 allocated
  // voices.
  const Case cases[] = {{0, 1}, {1, 1}, {8, 8}, {16, 16}, {17, 16}, {0xffffffffu, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    sampler->SetMaxPolyphony(c.wanted);
    EXPECT_EQ(sampler->GetMaxPolyphony(), c.expected);
  }
  // Eight samples on one note, all exact: as many sound as the limit lets, never more.
  for (std::int32_t slot = 0; slot < 8; ++slot) Add(slot);
  // The 1000 becomes 16, so here the eight samples are the smaller number and all of them sound.
  sampler->SetMaxPolyphony(1000);
  sampler->NoteOn(60, 1.0f);
  EXPECT_EQ(sampler->GetActiveVoices().size(), 8u);
  // A hard stop frees the voices without a rendered block, so the next note starts from an empty
  // active list and only the new limit of 3 counts.
  sampler->StopAll(true);
  sampler->SetMaxPolyphony(3);
  sampler->NoteOn(60, 1.0f);
  EXPECT_EQ(sampler->GetActiveVoices().size(), 3u);
}

TEST_F(SamplerTest, SamplesGoOnlyIntoExistingEmptySlots) {
  // There are three slots, so 3 is the first index past the end, and slot 1 is already taken when
  // the second sample comes.
  MakeSampler(4, 0, 4, 3);
  const auto first = Add(1);
  const auto second = CacheSample();
  sampler->AddSample(second, 1);
  sampler->AddSample(second, 3);
  sampler->AddSample(second, -1);
  EXPECT_EQ(sampler->FindSample(1), first);
  EXPECT_EQ(sampler->FindSample(3), nullptr);
  EXPECT_EQ(sampler->FindSample(0), nullptr);
  // Only the test still owns the second sample: none of the three refused calls kept a reference.
  EXPECT_EQ(second.use_count(), 1);
  int count = 0;
  sampler->ForEachSample([&count](Sample& sample) { count += sample.id == 1; });
  EXPECT_EQ(count, 1);
}

// The 7-bit velocity decides between three samples, below, at and above it.
TEST_F(SamplerTest, VelocityIsRoundedToSevenBitsBetweenOneAnd127) {
  struct Case {
    float velocity;
    std::uint16_t expected;
  };
  // The velocity is multiplied by 127, rounded and clamped: 0.5 gives 63.5 and so 64, 0.1 gives
  // 12.7 and so 13, and 0.003 gives 0.38, which rounds to 0 and is raised to 1.
  const Case cases[] = {{0.0f, 1},  {1.0f, 127}, {0.5f, 64}, {0.003f, 1},
                        {0.1f, 13}, {2.0f, 127}, {-1.0f, 1}, {100.0f / 127.0f, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.velocity);
    MakeSampler(4, 0);
    const auto below = Add(0), at = Add(1), above = Add(2);
    below->lowVelocity = 0;
    // The three ranges adjoin without overlapping, so a result that is off by one picks a
    // neighbour. For 127 the upper range is 128 to 127, which is empty and matches nothing.
    below->highVelocity = static_cast<std::uint16_t>(c.expected - 1);
    at->lowVelocity = at->highVelocity = c.expected;
    above->lowVelocity = static_cast<std::uint16_t>(c.expected + 1);
    above->highVelocity = 127;
    sampler->NoteOn(60, c.velocity);
    EXPECT_EQ(ActiveSamples(), std::vector<int>{1});
  }
}

TEST_F(SamplerTest, ChoosesEveryExactSampleUpToThePolyphonyElseOneBestFallback) {
  struct SampleSpec {
    std::uint16_t lowNote, highNote, lowVelocity, highVelocity;
    PlayMode mode;
    bool ready;
    bool audioCache;
  };
  struct Case {
    const char* name;
    std::uint32_t polyphony;
    std::vector<SampleSpec> samples;
    std::vector<int> expected;  // slots that sound, for note 60 at velocity 100
  };
  // This one matches any note and velocity and is ready. The specs below change one field each, so
  // the field named in the lambda is what decides a case.
  const SampleSpec any{0, 127, 0, 127, PlayMode::ALWAYS, true, true};
  // The spec is taken by value, so the change is made to a copy and the base stays as it is.
  auto with = [](SampleSpec s, auto change) {
    change(s);
    return s;
  };
  const SampleSpec soft = with(any, [](SampleSpec& s) { s.highVelocity = 63; });
  const SampleSpec hard = with(any, [](SampleSpec& s) { s.lowVelocity = 64; });
  // At velocity 100 the soft range ends 37 below and this one 80 below, so soft is the nearer
  // fallback.
  const SampleSpec far = with(any, [](SampleSpec& s) { s.highVelocity = 20; });
  const SampleSpec otherNote = with(any, [](SampleSpec& s) { s.lowNote = 61; });
  const SampleSpec pedalUp = with(any, [](SampleSpec& s) { s.mode = PlayMode::PEDAL_UP; });
  const SampleSpec pedalDown = with(any, [](SampleSpec& s) { s.mode = PlayMode::PEDAL_DOWN; });
  const SampleSpec never = with(any, [](SampleSpec& s) { s.mode = PlayMode::NEVER; });
  // Its ranges match exactly, but its audio is not decoded yet, so it counts only as a fallback.
  const SampleSpec loading = with(any, [](SampleSpec& s) { s.ready = false; });
  const SampleSpec unsupported = with(any, [](SampleSpec& s) { s.audioCache = false; });
  // Exact and ready samples all sound, in slot order, up to the polyphony. Only when there are
  // none does a single fallback sound: a ready one by smallest velocity distance, then one still
  // loading. The note range and the play mode exclude a sample even as a fallback.
  const Case cases[] = {
      {"every exact sample sounds together", 16, {any, pedalUp, any}, {0, 1, 2}},
      {"exact samples up to the polyphony", 2, {any, any, any}, {0, 1}},
      {"the velocity range decides", 16, {soft, hard}, {1}},
      {"equal distances: the first considered", 16, {soft, soft}, {0}},
      {"the smaller distance", 16, {far, soft}, {1}},
      {"an exact sample displaces fallbacks", 16, {soft, loading, hard, soft}, {2}},
      {"a sample still loading plays when nothing ready matches", 16, {loading}, {0}},
      {"a ready fallback beats one still loading", 16, {loading, soft}, {1}},
      {"outside the note range: nothing", 16, {otherNote}, {}},
      {"pedal-down and never samples are not chosen", 16, {pedalDown, never}, {}},
      {"not even as the fallback", 16, {pedalDown, soft}, {1}},
      {"another kind of sample counts as ready", 16, {unsupported}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeSampler(c.polyphony, 0);
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
      const SampleSpec& wanted = c.samples[i];
      std::shared_ptr<Sample> sample;
      if (wanted.audioCache)
        sample = CacheSample(wanted.ready);
      else
        sample = std::make_shared<test::FakeSample>();
      sample->lowNote = wanted.lowNote;
      sample->highNote = wanted.highNote;
      sample->lowVelocity = wanted.lowVelocity;
      sample->highVelocity = wanted.highVelocity;
      sample->playMode = wanted.mode;
      sample->id = static_cast<std::int32_t>(i);
      sampler->AddSample(sample, static_cast<std::int32_t>(i));
    }
    sampler->NoteOn(60, 100.0f / 127.0f);
    EXPECT_EQ(ActiveSamples(), c.expected);
    std::vector<std::pair<int, int>> expectedStarts;
    // The start callbacks must come in the order of the active list, so each expected pair takes
    // its voice from the same position there. When nothing should sound, both lists are empty.
    for (std::size_t i = 0; i < c.expected.size(); ++i)
      expectedStarts.push_back({c.expected[i], sampler->GetActiveVoices()[i]->GetId()});
    EXPECT_EQ(started, expectedStarts);
    for (Voice* voice : sampler->GetActiveVoices()) {
      EXPECT_EQ(voice->GetNote(), 60);
      EXPECT_TRUE(voice->IsHeld());
      EXPECT_EQ(Impl(voice).note, 60);
      EXPECT_FLOAT_EQ(static_cast<float>(Impl(voice).velocity), 100.0f / 127.0f);
    }
    started.clear();
  }
  // The case with the unsupported sample leaves an error in the realtime log. Draining it here
  // keeps it out of a later test's capture.
  log::DrainRealtimeLog();
}

TEST_F(SamplerTest, UnsupportedSampleLogsItsError) {
  // Older messages are drained before the capture exists, so they cannot satisfy the check below.
  log::DrainRealtimeLog();
  corvane::test::LogCapture capture;
  MakeSampler(4, 0);
  auto sample = std::make_shared<test::FakeSample>();
  sample->id = 0;
  sampler->AddSample(sample, 0);
  sampler->NoteOn(60, 1.0f);
  // The realtime log holds the error until it is drained, so the capture can only see it after
  // this call.
  log::DrainRealtimeLog();
  EXPECT_TRUE(capture.Contains(
      google::GLOG_ERROR,
      "[Audio] Attempting to use Sampler to play an unsupported implementation of Sample."));
}

TEST_F(SamplerTest, StartedVoicesTakeTheSamplesOutputChannels) {
  MakeSampler(4, 0);
  const auto sample = Add(0);
  // The channels are set before the note because a voice takes them when it starts.
  sample->outputChannels = {2, 2};
  sampler->NoteOn(60, 1.0f);
  ASSERT_EQ(sampler->GetActiveVoices().size(), 1u);
  EXPECT_EQ(sampler->GetActiveVoices()[0]->GetOutputChannels().firstChannel, 2);
  Render();
  EXPECT_EQ(output.GetChannel(2)[0], 1.0f);
  EXPECT_EQ(output.GetChannel(0)[0], 0.0f);
}

// Three voices on two of polyphony: which one makes room for the third note.
TEST_F(SamplerTest, StealsAnEndedVoiceThenAnUnheldOneThenTheLongestPlayed) {
  struct Case {
    const char* name;
    int endedVoice;     // in state 2, or -1
    int releasedVoice;  // not held, or -1
    int longerVoice;    // played longer, or -1
    int expectedVictim;
  };
  // The rows give the other voice the weaker reasons, so the order of precedence is tested too. In
  // the first, voice 0 is both released and longer played, yet the ended voice 1 goes. In the
  // second, voice 0 is longer played, yet the released voice 1 goes.
  const Case cases[] = {
      {"an ended voice first", 1, 0, 0, 1},
      {"then an unheld voice", -1, 1, 0, 1},
      {"then the longest played", -1, -1, 1, 1},
      {"ties keep the earlier voice", -1, -1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With fade voices the victim can fade while another voice takes the note. With none there are
    // just two voices, both busy, so the victim itself has to be stopped and reused.
    for (std::uint32_t fadeVoices : {3u, 0u}) {
      SCOPED_TRACE(fadeVoices);
      MakeSampler(2, fadeVoices);
      Add(0);
      sampler->NoteOn(60, 1.0f);
      sampler->NoteOn(61, 1.0f);
      // This is a copy, because the next note-on changes the sampler's own list and the victim is
      // looked up by its old position.
      std::vector<Voice*> active = sampler->GetActiveVoices();
      ASSERT_EQ(active.size(), 2u);
      if (c.endedVoice >= 0) Impl(active[c.endedVoice]).state = ScriptedVoice::END_WHILE_HELD;
      if (c.releasedVoice >= 0) active[c.releasedVoice]->SetHeld(false);
      if (c.longerVoice >= 0) active[c.longerVoice]->SetFramesRendered(1000);
      Voice* victim = active[c.expectedVictim];
      sampler->NoteOn(62, 1.0f);
      // Stealing is reported with false, since the voice did not end by itself, and just once with
      // either number of fade voices.
      EXPECT_EQ(stopped, (std::vector<Stopped>{{0, victim->GetId(), false}}));
      EXPECT_EQ(sampler->GetActiveVoices().size(), 2u);
      if (fadeVoices > 0) {
        EXPECT_EQ(std::count(sampler->GetActiveVoices().begin(), sampler->GetActiveVoices().end(),
                             victim),
                  0);
        EXPECT_EQ(sampler->GetFadingVoices(), std::vector<Voice*>{victim});
        EXPECT_TRUE(victim->IsFadingOut());
      } else {
        // Stopped at once and, the only free voice, started again on the new note.
        EXPECT_TRUE(sampler->GetFadingVoices().empty());
        EXPECT_EQ(sampler->GetActiveVoices().back(), victim);
        EXPECT_EQ(Impl(victim).Count(ScriptedVoice::STOP), 1);
        EXPECT_EQ(Impl(victim).note, 62);
      }
      stopped.clear();
    }
  }
}

TEST_F(SamplerTest, AStolenVoiceFadesForThreeMillisecondsAndIsReportedOnce) {
  MakeSampler(1, 3);
  Add(0);
  sampler->NoteOn(60, 1.0f);
  Voice* first = sampler->GetActiveVoices()[0];
  sampler->NoteOn(61, 1.0f);
  ASSERT_EQ(sampler->GetFadingVoices(), std::vector<Voice*>{first});
  Render(2);  // 128 frames of the 144-frame fade
  EXPECT_EQ(Impl(first).state, ScriptedVoice::PLAYING);
  EXPECT_GT(output.GetChannel(0)[0], 1.0f);  // both sound
  // Three milliseconds at 48000 Hz are 144 frames. The third block covers frames 128 to 191, so
  // the fade ends inside it, and the collection after that block frees the voice.
  Render();
  EXPECT_EQ(Impl(first).state, ScriptedVoice::IDLE);
  EXPECT_TRUE(sampler->GetFadingVoices().empty());
  EXPECT_EQ(sampler->GetFreeVoices().back(), first);
  // The theft was reported when it happened. The end of the fade adds no second report.
  EXPECT_EQ(stopped, (std::vector<Stopped>{{0, first->GetId(), false}}));
  EXPECT_EQ(Playing(), 1);
}

TEST_F(SamplerTest, AFullFadingListStopsItsOldestVoiceAtOnce) {
  MakeSampler(1, 3);
  Add(0);
  // Four notes at polyphony 1 use all four voices: the first note takes a free one, and the next
  // three each push the previous voice into the fading list, which is then full.
  for (std::uint16_t note = 60; note < 64; ++note) sampler->NoteOn(note, 1.0f);
  const std::vector<Voice*> fading = sampler->GetFadingVoices();
  ASSERT_EQ(fading.size(), 3u);
  Voice* oldest = fading[0];
  sampler->NoteOn(64, 1.0f);  // the fourth steal within one fade time
  // Stopped at once, it is the free voice the new note gets.
  EXPECT_EQ(Impl(oldest).Count(ScriptedVoice::STOP), 1);
  EXPECT_EQ(sampler->GetActiveVoices(), std::vector<Voice*>{oldest});
  EXPECT_EQ(Impl(oldest).note, 64);
  // The voice of note 63 takes the place that the oldest one left, so the list is full again.
  EXPECT_EQ(sampler->GetFadingVoices().size(), 3u);
  EXPECT_EQ(
      std::count(sampler->GetFadingVoices().begin(), sampler->GetFadingVoices().end(), oldest), 0);
  EXPECT_EQ(stopped.size(), 4u);  // one per steal, none for the stop of the oldest
  EXPECT_EQ(Playing(), 4);        // one active, three fading
}

TEST_F(SamplerTest, SeventeenOverlappingNotesAtPolyphonySixteenKeepSixteenSounding) {
  MakeSampler(16, 3, 34, 33);
  Add(0);
  // Notes 40 to 56 are seventeen, so only the last one has to steal.
  for (std::uint16_t note = 40; note < 57; ++note) sampler->NoteOn(note, 0.8f);
  EXPECT_EQ(sampler->GetActiveVoices().size(), 16u);
  EXPECT_EQ(sampler->GetFadingVoices().size(), 1u);
  EXPECT_EQ(stopped.size(), 1u);
  // Four blocks are 256 frames, more than the 144 of the fade. Of the 19 voices, 16 then play and
  // 3 are free.
  Render(4);
  EXPECT_EQ(Playing(), 16);
  EXPECT_TRUE(sampler->GetFadingVoices().empty());
  EXPECT_EQ(sampler->GetFreeVoices().size(), 3u);
  EXPECT_EQ(stopped.size(), 1u);
}

TEST_F(SamplerTest, GlideSustainRetunesTheOneVoice) {
  MakeSampler(1, 3);
  Add(0);
  sampler->glideEnabled = true;
  sampler->glideDuration = 0.2;
  sampler->glideMode = GlideMode::SUSTAIN;
  // Polyphony, switch and duration are already right here; what is still missing is a playing
  // voice.
  EXPECT_FALSE(sampler->IsGlideActive());
  sampler->NoteOn(60, 1.0f);
  EXPECT_TRUE(sampler->IsGlideActive());
  Voice* voice = sampler->GetActiveVoices()[0];
  ScriptedVoice& impl = Impl(voice);
  sampler->NoteOn(64, 1.0f);
  EXPECT_EQ(impl.Count(ScriptedVoice::START), 1);
  EXPECT_EQ(voice->GetNote(), 64);
  // The voice glides from its own pitch, so it is its own source, and the start count stays at 1.
  EXPECT_EQ(impl.glideSource, &impl);
  EXPECT_EQ(impl.glideNote, 64);
  EXPECT_EQ(impl.glideSeconds, 0.2);
  // Note 60 is still held, so letting go of 64 glides back to it instead of releasing the voice.
  sampler->NoteOff(64, 0.5f);
  EXPECT_EQ(voice->GetNote(), 60);
  EXPECT_EQ(impl.glideNote, 60);
  EXPECT_EQ(impl.Count(ScriptedVoice::RELEASE), 0);
  // No held note is left to glide back to, so the voice is released. It stays in the active list,
  // since a release alone does not make it idle.
  sampler->NoteOff(60, 0.5f);
  EXPECT_EQ(impl.Count(ScriptedVoice::RELEASE), 1);
  EXPECT_EQ(sampler->GetActiveVoices().size(), 1u);
  EXPECT_TRUE(stopped.empty());
}

TEST_F(SamplerTest, GlideTriggerStartsANewVoiceGlidingFromTheOld) {
  MakeSampler(1, 3);
  Add(0);
  sampler->glideEnabled = true;
  sampler->glideDuration = 0.2;
  sampler->glideMode = GlideMode::TRIGGER;
  sampler->NoteOn(60, 1.0f);
  Voice* old = sampler->GetActiveVoices()[0];
  sampler->NoteOn(64, 1.0f);
  ASSERT_EQ(sampler->GetActiveVoices().size(), 1u);
  Voice* fresh = sampler->GetActiveVoices()[0];
  // Polyphony 1 still allows two voices here because the old one moves to the fading list. It
  // keeps playing there while the new voice takes it as the source of the glide.
  EXPECT_NE(fresh, old);
  EXPECT_EQ(sampler->GetFadingVoices(), std::vector<Voice*>{old});
  EXPECT_EQ(fresh->GetNote(), 64);
  EXPECT_EQ(Impl(fresh).glideSource, &Impl(old));
  EXPECT_EQ(Impl(fresh).glideNote, 64);
  EXPECT_EQ(Impl(fresh).glideSeconds, 0.2);
  EXPECT_EQ(Impl(fresh).note, 64);
}

// Glide needs all of its conditions at once. With a voice already playing, the test first fails on
// the polyphony, then meets every condition, then fails on the duration.
TEST_F(SamplerTest, GlideNeedsPolyphonyOneADurationAndAPlayingVoice) {
  MakeSampler(4, 0);
  Add(0);
  sampler->glideEnabled = true;
  sampler->glideDuration = 0.2;
  sampler->NoteOn(60, 1.0f);
  EXPECT_FALSE(sampler->IsGlideActive());  // polyphony 4
  sampler->SetMaxPolyphony(1);
  EXPECT_TRUE(sampler->IsGlideActive());
  sampler->glideDuration = 0.0;
  EXPECT_FALSE(sampler->IsGlideActive());
}

TEST_F(SamplerTest, NoteOffReleasesTheVoicesOfTheNote) {
  MakeSampler(4, 0);
  const auto sample = Add(0);
  sampler->NoteOn(60, 1.0f);
  sampler->NoteOn(62, 1.0f);
  Voice* sixty = sampler->GetActiveVoices()[0];
  Voice* sixtyTwo = sampler->GetActiveVoices()[1];
  sampler->NoteOff(60, 0.25f);
  EXPECT_EQ(Impl(sixty).Count(ScriptedVoice::RELEASE), 1);
  // 0.25 is exact in both float and double, so the values can be compared without a tolerance.
  EXPECT_EQ(Impl(sixty).releaseVelocity, 0.25);
  EXPECT_FALSE(sixty->IsHeld());
  EXPECT_EQ(Impl(sixtyTwo).Count(ScriptedVoice::RELEASE), 0);
  EXPECT_EQ(sampler->GetHeldNotes(), std::vector<std::uint16_t>{62});
  // A voice that ends on its release is collected by the note-off.
  Impl(sixtyTwo).endOnRelease = true;
  Impl(sixtyTwo).state = ScriptedVoice::PLAYING;
  sample->playMode = PlayMode::NEVER;
  sampler->NoteOff(62, 0.25f);
  EXPECT_EQ(Impl(sixtyTwo).Count(ScriptedVoice::RELEASE),
            0);  // never-played samples are left alone
  sample->playMode = PlayMode::ALWAYS;
  // The voice kept sounding after the first note-off, so a second one for the same note still
  // finds it once the sample's play mode allows it.
  sampler->NoteOff(62, 0.25f);
  EXPECT_EQ(Impl(sixtyTwo).Count(ScriptedVoice::RELEASE), 1);
}

TEST_F(SamplerTest, AVoiceThatEndsByItselfIsReportedAndCollected) {
  MakeSampler(4, 0);
  Add(3);
  sampler->NoteOn(60, 1.0f);
  Voice* voice = sampler->GetActiveVoices()[0];
  // The voice ends after one full block, so a single Render both plays it out and collects it. The
  // true in the report marks an end of its own accord.
  Impl(voice).endAfter = kBlock;
  Render();
  EXPECT_EQ(stopped, (std::vector<Stopped>{{3, voice->GetId(), true}}));
  EXPECT_TRUE(sampler->GetActiveVoices().empty());
  EXPECT_EQ(sampler->GetFreeVoices().back(), voice);
}

TEST_F(SamplerTest, StopSampleAndStopAllFadeOrStopAndForgetTheHeldNotes) {
  struct Case {
    const char* name;
    bool all;
    bool hard;
  };
  const Case cases[] = {{"StopSample soft", false, false},
                        {"StopSample hard", false, true},
                        {"StopAll soft", true, false},
                        {"StopAll hard", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeSampler(4, 0);
    Add(0);
    Add(1);
    sampler->NoteOn(60, 1.0f);  // both samples
    ASSERT_EQ(ActiveSamples(), (std::vector<int>{0, 1}));
    Voice* zero = sampler->GetActiveVoices()[0];
    Voice* one = sampler->GetActiveVoices()[1];
    if (c.all)
      sampler->StopAll(c.hard);
    else
      sampler->StopSample(1, c.hard);
    // Stopping one sample also clears the whole list of held notes, although the other sample
    // still plays on the same note.
    EXPECT_TRUE(sampler->GetHeldNotes().empty());
    std::vector<Stopped> expected;
    // StopAll reports the voices in the order of the active list, sample 0 before sample 1.
    if (c.all) expected.push_back({0, zero->GetId(), false});
    expected.push_back({1, one->GetId(), false});
    EXPECT_EQ(stopped, expected);
    if (c.hard) {
      EXPECT_EQ(Impl(one).state, ScriptedVoice::IDLE);
      // A hard stop needs no rendered block: the voice is idle at once and is the last one put
      // back into the free list.
      EXPECT_EQ(sampler->GetFreeVoices().back(), one);
    } else {
      EXPECT_TRUE(one->IsFadingOut());
      // This mark is what keeps a later stop of the same voice from being reported again.
      EXPECT_TRUE(one->IsStoppedNotified());
      // A second soft stop does not report again; the fade then ends the voice.
      if (c.all)
        sampler->StopAll(false);
      else
        sampler->StopSample(1, false);
      EXPECT_EQ(stopped, expected);
      // Three blocks are 192 frames, enough for the 144-frame fade.
      Render(3);
      EXPECT_EQ(Impl(one).state, ScriptedVoice::IDLE);
      EXPECT_EQ(stopped, expected);
    }
    // Only StopAll ends the voice of sample 0, at once when hard and after the rendered fade when
    // soft. StopSample leaves it playing.
    EXPECT_EQ(Impl(zero).state == ScriptedVoice::PLAYING, !c.all);
    stopped.clear();
  }
}

TEST_F(SamplerTest, ReleaseVoiceFadesOneVoice) {
  MakeSampler(4, 0);
  Add(0);
  sampler->NoteOn(60, 1.0f);
  Voice* voice = sampler->GetActiveVoices()[0];
  // The report comes as soon as the fade begins, without waiting for a block.
  sampler->ReleaseVoice(*voice);
  EXPECT_TRUE(voice->IsFadingOut());
  EXPECT_EQ(stopped, (std::vector<Stopped>{{0, voice->GetId(), false}}));
}

TEST_F(SamplerTest, ANonPolyphonicSampleFadesItsPreviousVoiceWhenStartedAgain) {
  MakeSampler(4, 0);
  const auto sample = Add(0);
  sample->polyphonic = false;
  sampler->NoteOn(60, 1.0f);
  Voice* first = sampler->GetActiveVoices()[0];
  sampler->NoteOn(60, 1.0f);
  // There is room for four voices, so nothing is stolen. The first voice fades inside the active
  // list and is counted there until its fade has run.
  ASSERT_EQ(sampler->GetActiveVoices().size(), 2u);
  EXPECT_TRUE(first->IsFadingOut());
  EXPECT_FALSE(sampler->GetActiveVoices()[1]->IsFadingOut());
  EXPECT_EQ(stopped, (std::vector<Stopped>{{0, first->GetId(), false}}));
  Render(3);
  EXPECT_EQ(Playing(), 1);
  EXPECT_EQ(sampler->GetActiveVoices().size(), 1u);
}

TEST_F(SamplerTest, RemoveSampleStopsItsVoicesAndEmptiesTheSlot) {
  MakeSampler(4, 0);
  Add(0);
  Add(1);
  sampler->NoteOn(60, 1.0f);
  Voice* zero = sampler->GetActiveVoices()[0];
  // Removal stops the voices hard. Without a rendered block the voice is idle and free, and sample
  // 1 plays on.
  sampler->RemoveSample(0);
  EXPECT_EQ(sampler->FindSample(0), nullptr);
  EXPECT_EQ(Impl(zero).state, ScriptedVoice::IDLE);
  EXPECT_EQ(ActiveSamples(), std::vector<int>{1});
  EXPECT_EQ(sampler->GetFreeVoices().back(), zero);
  sampler->RemoveSample(0);  // empty: nothing
  sampler->RemoveSample(99);
  // Only the one real removal is waiting. The empty slot and the slot that does not exist added
  // nothing, and a second call finds nothing left.
  EXPECT_EQ(sampler->ReleaseRemovedSamples(), 1u);
  EXPECT_EQ(sampler->ReleaseRemovedSamples(), 0u);
}

// Removed samples wait in the ring for the message thread; when nobody drains it and it fills up,
// a removal still empties its slot, releasing the sample where it is, and says so.
TEST_F(SamplerTest, RemovedSamplesWaitForTheMessageThreadAndAFullRingIsReported) {
  log::DrainRealtimeLog();
  corvane::test::LogCapture capture;
  MakeSampler(4, 0, 4, 2);
  const std::size_t capacity = 2 * Sampler::kReleasedPerSlot;
  std::vector<std::weak_ptr<AudioCacheSample>> removed;
  // The loop runs once more than the ring has places. Its last index is even, so the removal that
  // finds the ring full is in slot 0, as the warning says.
  for (std::size_t i = 0; i <= capacity; ++i) {
    // Only a weak reference is kept, so after the removal the test owns nothing and expiry shows
    // exactly when the sampler lets the sample go.
    removed.push_back(Add(static_cast<std::int32_t>(i % 2)));
    sampler->RemoveSample(static_cast<std::int32_t>(i % 2));
    EXPECT_EQ(sampler->FindSample(static_cast<std::int32_t>(i % 2)), nullptr);
  }
  for (std::size_t i = 0; i < capacity; ++i) EXPECT_FALSE(removed[i].expired()) << i;
  EXPECT_TRUE(removed[capacity].expired());
  log::DrainRealtimeLog();
  EXPECT_TRUE(capture.Contains(google::GLOG_WARNING,
                               "[Audio] Removed samples are not being released: sample 0 is "
                               "freed on the audio thread"));
  EXPECT_EQ(sampler->ReleaseRemovedSamples(), capacity);
  for (const auto& sample : removed) EXPECT_TRUE(sample.expired());
}

TEST_F(SamplerTest, SetSampleParameterActsByKind) {
  struct Case {
    std::uint32_t index;
    bool stored;
    bool toVoices;
  };
  const Case cases[] = {
      {StandardSampleDefinition::SEEK_POSITION, false, true},       // VOICE_ONLY
      {StandardSampleDefinition::GAIN, true, false},                // SAMPLE_ONLY
      {StandardSampleDefinition::PLAYBACK_SPEED, true, true},       // SAMPLE_AND_VOICE
      {StandardSampleDefinition::PLAYHEAD_POSITION, false, false},  // REPORTED
      {StandardSampleDefinition::SAMPLE_ID, false, false},
      {StandardSampleDefinition::LAST_PLAYING_VOICE_ID, false, false},
      {40, false, true},  // beyond the definition: both, but the sample has no such value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    MakeSampler(4, 0);
    const auto sample = Add(0);
    Add(1);
    sampler->NoteOn(60, 1.0f);
    Voice* playing = sampler->GetActiveVoices()[0];
    Voice* other = sampler->GetActiveVoices()[1];
    const std::vector<double> before = sample->values;
    // The same value is sent three times because repeats are not filtered out: a voice that
    // receives the parameter must see all three.
    for (int times = 0; times < 3; ++times) sampler->SetSampleParameter(0, c.index, 0.75);
    if (c.stored) {
      EXPECT_EQ(sample->values[c.index], 0.75);
    } else {
      EXPECT_EQ(sample->values, before);
    }
    EXPECT_EQ(Impl(playing).Count(ScriptedVoice::SET_PARAMETER), c.toVoices ? 3 : 0);
    // The voice of sample 1 plays the same note, yet gets nothing, since the parameter belongs to
    // sample 0.
    EXPECT_EQ(Impl(other).Count(ScriptedVoice::SET_PARAMETER), 0);
    // There is no check after this call; with no sample in the slot it simply has to return.
    sampler->SetSampleParameter(5, c.index, 0.75);  // an empty slot
  }
}

TEST_F(SamplerTest, SetSampleOutputChannelFadesTheVoicesAndLogsAMissingSlot) {
  log::DrainRealtimeLog();
  corvane::test::LogCapture capture;
  MakeSampler(4, 0);
  const auto sample = Add(0);
  sampler->NoteOn(60, 1.0f);
  Voice* voice = sampler->GetActiveVoices()[0];
  // The playing voice fades out instead of moving to the new bus, and the sample keeps the
  // channels for the voices started next.
  sampler->SetSampleOutputChannel(0, {2, 2});
  EXPECT_TRUE(voice->IsFadingOut());
  EXPECT_EQ(sample->outputChannels.firstChannel, 2);
  sampler->SetSampleOutputChannel(6, {2, 2});
  log::DrainRealtimeLog();
  // The whole list of errors is compared, so the valid call before must not have logged one.
  EXPECT_EQ(capture.Texts(google::GLOG_ERROR, "Audio"),
            std::vector<std::string>{
                "Attempting to set the sample output channel of a sample that does not exist"});
}

TEST_F(SamplerTest, CollectFinishedVoicesMovesIdleVoicesInOrder) {
  MakeSampler(4, 3);
  Add(0);
  for (std::uint16_t note = 60; note < 64; ++note) sampler->NoteOn(note, 1.0f);
  const std::vector<Voice*> active = sampler->GetActiveVoices();
  // The voices go idle in the order 2, 0, but they are collected by their place in the active
  // list, so 0 reaches the free list first.
  Impl(active[2]).state = ScriptedVoice::IDLE;
  Impl(active[0]).state = ScriptedVoice::IDLE;
  const std::size_t freeBefore = sampler->GetFreeVoices().size();
  sampler->CollectFinishedVoices();
  EXPECT_EQ(Ids(sampler->GetActiveVoices()),
            (std::vector<int>{active[1]->GetId(), active[3]->GetId()}));
  ASSERT_EQ(sampler->GetFreeVoices().size(), freeBefore + 2);
  EXPECT_EQ(sampler->GetFreeVoices()[freeBefore], active[0]);
  EXPECT_EQ(sampler->GetFreeVoices()[freeBefore + 1], active[2]);
}

TEST_F(SamplerTest, ResetStopsEveryVoiceAndForgetsTheHeldNotes) {
  MakeSampler(4, 3);
  Add(0);
  // Six notes at polyphony 4 leave four voices active, two fading and one free, so the reset meets
  // all three lists filled.
  for (std::uint16_t note = 60; note < 66; ++note) sampler->NoteOn(note, 1.0f);
  sampler->Reset();
  EXPECT_EQ(Playing(), 0);
  EXPECT_TRUE(sampler->GetActiveVoices().empty());
  EXPECT_TRUE(sampler->GetFadingVoices().empty());
  EXPECT_EQ(sampler->GetFreeVoices().size(), 7u);
  EXPECT_TRUE(sampler->GetHeldNotes().empty());
  // The count covers the free voice too: a reset reaches every implementation once, whether it was
  // playing or not.
  for (ScriptedVoice* v : scripted) EXPECT_EQ(v->Count(ScriptedVoice::RESET), 1);
}

TEST_F(SamplerTest, SyncTempoReachesEveryVoice) {
  MakeSampler(2, 1);
  // No note has been played, so the tempo must also reach voices that are free.
  sampler->SetSyncBpm(128.0);
  for (ScriptedVoice* v : scripted) EXPECT_EQ(v->syncBpm, 128.0);
}

}  // namespace
}  // namespace corvane::audio
