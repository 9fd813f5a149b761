// The sampler controller's audio half: the sampler it builds, the block split at MIDI events, note
// handling, pads and the song, modes, and its reports to the message side.
#include "corvane/engine/sampler_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "corvane/audio/sampler/voice_test_support.h"
#include "sampler_controller_fixture.h"
#include "support/log_capture.h"

namespace corvane::quillfin::engine::test {
namespace {

using corvane::test::NoteOff;
using corvane::test::NoteOn;
using corvane::test::ScoreEvent;

// Later tests rely on these sizes: 32 pads in slots 0 to 31 and the song in slot 32 make 33 slots,
// and 16 playing voices plus 3 fade voices make the 19 voices checked below.
TEST_F(SamplerControllerTest, BuildsA33SlotSamplerOfExtendedVoicesOnTwoChannelsPerBus) {
  EXPECT_EQ(controller->GetOutputChannelCount(), 17);
  EXPECT_EQ(sampler().GetNumSlots(), 33);
  EXPECT_EQ(sampler().GetAllocatedPolyphony(), 16u);
  EXPECT_EQ(sampler().GetNumFadeVoices(), 3u);
  ASSERT_EQ(sampler().GetVoices().size(), 19u);
  for (const auto& voice : sampler().GetVoices()) {
    auto* extended = dynamic_cast<ExtendedVoice*>(voice->GetImplementation());
    // Stops the test on a voice of another type, since the next line dereferences the cast's
    // result.
    ASSERT_NE(extended, nullptr);
    EXPECT_EQ(extended->parameterValues.size(), 27u);
  }
  EXPECT_EQ(audio().GetQueue().GetName(), "SamplerController.Audio");
  EXPECT_EQ(audio().GetQueue().GetCapacity(), 1024u);
  EXPECT_EQ(controller->GetMain().GetQueue().GetName(), "SamplerController.Main");
  EXPECT_TRUE(audio().IsVelocitySensitive());
  EXPECT_FALSE(audio().IsMomentary());
}

TEST_F(SamplerControllerTest, QueuedCommandsRunAtTheStartOfTheNextBlockInPushOrder) {
  audio().Push(&Audio::AddSample, &audio(), std::shared_ptr<audio::Sample>(MakePad(0, 0.5, 1.5)),
               0);
  // The order of the two pushes matters: run the other way round, the pad-on would meet an empty
  // slot and start no voice. The lookup that follows shows that pushing alone changes nothing
  // until a block runs.
  audio().Push(&Audio::PadOn, &audio(), 0, 1.0f);
  EXPECT_EQ(sampler().FindSample(0), nullptr);
  const auto out = Run(512);
  EXPECT_NE(sampler().FindSample(0), nullptr);
  EXPECT_EQ(sampler().GetActiveVoices().size(), 1u);
  EXPECT_NE(out[0][0], 0.0f);  // the pad sounds from the block's first frame
}

// The split: audio before an event's frame renders without it.
TEST_F(SamplerControllerTest, TheBlockSplitsAtEveryEventsFrame) {
  struct Case {
    const char* name;
    std::vector<ScoreEvent> score;
    std::size_t firstSound;  // first frame with sound on pad 0's pair
    std::size_t voices;      // after the block
  };
  const Case cases[] = {
      {"note-on at 100 of 512", {NoteOn(100, 36)}, 100, 1},
      {"two note-ons at 100", {NoteOn(100, 36), NoteOn(100, 37)}, 100, 2},
      {"an event before the block's frame 0 is taken at 0", {NoteOn(0, 36)}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one controller, so voices of the previous case have to be stopped and
    // collected first; otherwise they would sound before the expected frame and add to the voice
    // count.
    sampler().StopAll(true);
    sampler().CollectFinishedVoices();
    AddPad(0, 0.5, 1.5);
    AddPad(1, 1.0, 2.0);
    const auto out = Render(c.score, 512);
    // Silence before the frame and sound on it pin the split to one exact frame. With firstSound 0
    // the silent range is empty, so that case rests on the second check.
    EXPECT_TRUE(AllZero(out[0], 0, c.firstSound));
    EXPECT_NE(out[0][c.firstSound], 0.0f);
    EXPECT_EQ(sampler().GetActiveVoices().size(), c.voices);
  }
  // Both notes at 100 sound from frame 100 on: the pair holds their sum there.
  sampler().StopAll(true);
  sampler().CollectFinishedVoices();
  const auto one = Render({NoteOn(100, 36)}, 512);
  sampler().StopAll(true);
  sampler().CollectFinishedVoices();
  const auto both = Render({NoteOn(100, 36), NoteOn(100, 37)}, 512);
  EXPECT_NE(both[0][100], one[0][100]);
}

TEST_F(SamplerControllerTest, EventsOutsideTheBlockAreHeldAtItsNearestEnd) {
  // Momentary mode makes the pad answer note-offs, which a pad in trigger mode ignores. The slice
  // is 3 s long, so it cannot end by itself within these two blocks and be mistaken for a release.
  audio().SetMomentary(true);
  AddPad(0, 0.5, 3.5);
  // A note-on before the block's start sounds from frame 0; a note-off the host placed past the
  // block's end is handled at the end: the release is not lost, nothing renders outside.
  const auto early = driver.RenderOneBlock({NoteOn(-5, 36)}, 512);
  EXPECT_NE(early[0][0], 0.0f);
  const auto late = driver.RenderOneBlock({NoteOff(600, 36)}, 512);
  ASSERT_EQ(sampler().GetActiveVoices().size(), 1u);
  // Released at the end: the whole block still sounded at full level, and the pad's release of no
  // time ends it in the next block's first frame.
  EXPECT_NE(late[0][511], 0.0f);
  EXPECT_TRUE(ReleasesOver(0.0));
}

TEST_F(SamplerControllerTest, VelocitiesReachTheSamplerAsGainsWithSensitivityOnAndOff) {
  struct Case {
    int velocity;
    bool sensitive;
    float gain;  // what the sampler receives
  };
  const Case cases[] = {
      {127, true, 1.0f},
      {100, true, 100.0f / 127.0f},
      {64, true, 64.0f / 127.0f},
      {127, false, 100.0f / 127.0f},
      {64, false, 100.0f / 127.0f},
      {1, false, 100.0f / 127.0f},
  };
  // The pad's first block struck at a MIDI velocity, its sample's divisor 1: the voice plays at
  // gain v², so the velocity shows in the level.
  const auto played = [&](int velocity, bool sensitive) {
    sampler().StopAll(true);
    sampler().CollectFinishedVoices();
    audio().SetVelocitySensitive(sensitive);
    auto sample = MakePad(2, 0.5, 1.5);
    sample->velocityDivisor = 1.0;
    audio().RemoveSample(2);
    audio().AddSample(sample, 2);
    const auto out = Render({NoteOn(0, 38, velocity)}, 64);
    EXPECT_EQ(sampler().GetActiveVoices().size(), 1u);
    return out[0];
  };
  const std::vector<float> full = played(127, true);  // v = 1
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.velocity) + (c.sensitive ? " on" : " off"));
    const std::vector<float> out = played(c.velocity, c.sensitive);
    // The sampler turns the gain into a MIDI velocity again (× 127 + 0.5).
    const int midi = std::clamp(static_cast<int>(c.gain * 127.0f + 0.5f), 1, 127);
    const double v = midi / 127.0;
    double cross = 0.0;
    double power = 0.0;
    // Finds the single factor that best scales the reference onto this output: the sum of their
    // products over the reference's power. If out is exactly g times full, the ratio is g, and
    // frames near a zero crossing do no harm as they would in a frame-by-frame division.
    for (std::size_t i = 0; i < out.size(); ++i) {
      cross += static_cast<double>(out[i]) * full[i];
      power += static_cast<double>(full[i]) * full[i];
    }
    // A silent reference would make the ratio below a division by zero.
    ASSERT_GT(power, 0.0);
    EXPECT_NEAR(cross / power, v * v, 1e-6);
  }
  // Velocity 0 is a note-off: nothing starts.
  sampler().StopAll(true);
  sampler().CollectFinishedVoices();
  audio().SetVelocitySensitive(true);
  Render({NoteOn(0, 38, 0)}, 64);
  EXPECT_TRUE(sampler().GetActiveVoices().empty());
}

TEST_F(SamplerControllerTest, NotesOutsideThePadsStartNothingButAreReportedAndReleaseInTheSampler) {
  audio().SetMomentary(true);
  AddPad(0, 0.5, 3.5);
  // A release of 1 s keeps the voice alive after its note-off, so the end of this test can tell a
  // releasing voice from one that was cut.
  sampler().FindSample(0)->values[StandardSampleDefinition::RELEASE] = 1.0;
  // Pads answer notes 36 to 67, so 35 and 68 are the nearest notes on either side.
  Render({NoteOn(0, 35), NoteOn(10, 68)}, 512);
  EXPECT_TRUE(sampler().GetActiveVoices().empty());
  controller->GetMain().Flush();
  const auto notes = recorder.Of("note");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].index, 35);
  // The flag tells whether the note belongs to a pad, not whether anything sounded: note 40 on an
  // empty pad is reported with it set in a later test.
  EXPECT_FALSE(notes[0].flag);
  EXPECT_EQ(notes[1].index, 68);
  EXPECT_FALSE(notes[1].flag);

  // Note 35 played in keyboard mode, then keyboard mode off: its note-off still releases it.
  audio().SetKeyboardModeIndex(0);
  // As the keyboard pad, pad 0 covers notes 0 to 127, so note 35, which was silent above, now
  // starts it. Leaving keyboard mode narrows the pad to note 36 again while this voice still
  // plays.
  Render({NoteOn(0, 35)}, 512);
  ASSERT_EQ(sampler().GetActiveVoices().size(), 1u);
  audio().SetKeyboardModeIndex(-1);
  Render({NoteOff(0, 35)}, 512);
  ASSERT_EQ(sampler().GetActiveVoices().size(), 1u);
  EXPECT_TRUE(ReleasesOver(1.0));
}

TEST_F(SamplerControllerTest, ANoteOnWithVelocityZeroReleasesThePad) {
  audio().SetMomentary(true);
  AddPad(0, 0.5, 3.5);
  sampler().FindSample(0)->values[StandardSampleDefinition::RELEASE] = 1.0;
  Render({NoteOn(0, 36)}, 512);
  Render({NoteOn(0, 36, 0)}, 512);
  // The voice has to be there still, because its release lasts 1 s and one block is far shorter.
  // An empty list would mean it was cut instead of released.
  ASSERT_EQ(sampler().GetActiveVoices().size(), 1u);
  EXPECT_TRUE(ReleasesOver(1.0));
}

TEST_F(SamplerControllerTest, ANoteOnAnEmptyPadIsReportedForASliceThenAsTheLastNote) {
  AddPad(0, 0.5, 1.5);
  // Places the playhead at a value that can be recognised in the "empty" report, which carries the
  // playhead along with the pad index, here 40 − 36 = 4.
  audio().Seek(2.25, false);
  const auto out = Render({NoteOn(0, 40, 90)}, 512);
  EXPECT_TRUE(sampler().GetActiveVoices().empty());
  EXPECT_TRUE(AllZero(out[0]));
  controller->GetMain().Flush();
  ASSERT_EQ(recorder.reports.size(), 2u);
  EXPECT_EQ(recorder.reports[0].kind, "empty");
  EXPECT_EQ(recorder.reports[0].index, 4);
  EXPECT_EQ(recorder.reports[0].value, 2.25);
  EXPECT_TRUE(recorder.reports[0].flag);
  EXPECT_EQ(recorder.reports[1].kind, "note");
  EXPECT_EQ(recorder.reports[1].index, 40);
  EXPECT_TRUE(recorder.reports[1].flag);
}

TEST_F(SamplerControllerTest, ANoteSoundsFromItsFrameOnlyOnItsSlicesPair) {
  AddPad(3, 0.5, 0.6, 5);  // bus 5: channels 10 and 11
  // Frame 5120 + 100 = 5220 lies well into the render and off any multiple of 512, so a frame
  // counted from the wrong origin would show. The render goes on long enough after it for the 0.1
  // s slice to play out.
  std::vector<ScoreEvent> score = {NoteOn(10 * 512 + 100, 39)};
  const auto out = Render(score, 48000);
  for (std::size_t c = 0; c < out.size(); ++c) {
    SCOPED_TRACE(c);
    if (c == 10 || c == 11) {
      EXPECT_TRUE(AllZero(out[c], 0, 5220));
      EXPECT_NE(out[c][5220], 0.0f);
    } else {
      EXPECT_TRUE(AllZero(out[c]));
    }
  }
  // 0.1 s of slice, played to its end in trigger mode.
  EXPECT_TRUE(sampler().GetActiveVoices().empty());
}

// Sixteen buses are numbered 0 to 15, which makes bus 16 the first one out of range. Its pair
// would be channels 32 and 33 of an output that has 32.
class SixteenBuses : public SamplerControllerTest {
 protected:
  SixteenBuses() : SamplerControllerTest(16) {}
};

TEST_F(SixteenBuses, ASliceOnBus16WritesNothingAndItsVoiceStillEnds) {
  AddPad(0, 0.5, 0.6);
  audio().SetOutputChannel(0, 16);
  const auto out = Render({NoteOn(0, 36)}, 24000);
  ASSERT_EQ(out.size(), 32u);
  for (const auto& channel : out) EXPECT_TRUE(AllZero(channel));
  // The voice must keep advancing through its slice even though nothing is written for it;
  // otherwise it would stay active and go on taking up one of the playing voices.
  EXPECT_TRUE(sampler().GetActiveVoices().empty());
  // An empty slot's channel is logged through the real-time log, not on the audio thread.
  corvane::test::LogCapture log;
  audio().SetOutputChannel(9, 1);
  EXPECT_TRUE(log.Lines().empty());
  log::DrainRealtimeLog();
  EXPECT_TRUE(log.Contains(
      google::GLOG_ERROR,
      "[Audio] Attempting to set the sample output channel of a sample that does not exist"));
}

TEST_F(SamplerControllerTest, KeyboardModePlaysOnePadAcrossTheKeyboard) {
  auto tone = corvane::test::LoadWavIntoCache(corvane::test::MakeSoxFile(
      Dir(), "tone.wav", "-r 48000 -b 32 -e floating-point -c 2", "synth 2 sine 1000 gain -6"));
  auto seven = MakePad(7, 0.0, 2.0, 1, tone);
  seven->values[StandardSampleDefinition::PITCH_SHIFTING_METHOD] = 1.0;
  audio().AddSample(seven, 7);
  // Pad 7 is on bus 1 and pad 3 on bus 2, so the channels tell which of them played: 2 and 3 for
  // pad 7, 4 and 5 for pad 3.
  AddPad(3, 0.0, 2.0, 2);
  audio().SetKeyboardModeIndex(7);
  EXPECT_EQ(seven->lowNote, 0);
  EXPECT_EQ(seven->highNote, 127);
  EXPECT_EQ(seven->nominalNote, 60);
  // A MIDI note is at most 127, so a low note of 128 puts the other pads out of reach of any key.
  EXPECT_EQ(sampler().FindSample(3)->lowNote, 128);
  const auto c60 = Render({NoteOn(0, 60), NoteOff(20000, 60)}, 24000);
  sampler().StopAll(true);
  sampler().CollectFinishedVoices();
  const auto c72 = Render({NoteOn(0, 72), NoteOff(20000, 72)}, 24000);
  sampler().StopAll(true);
  sampler().CollectFinishedVoices();
  const auto pad3 = Render({NoteOn(0, 39)}, 4800);  // pad 3's own note plays pad 7
  // The window skips the first 2000 frames and stops 2000 before the note-off, which leaves out
  // the onset and the release and measures only the steady tone.
  const std::vector<float> a(c60[2].begin() + 2000, c60[2].begin() + 18000);
  const std::vector<float> b(c72[2].begin() + 2000, c72[2].begin() + 18000);
  const double f60 = audio::test::PeakFrequency(a, kRate, 1000.0, 50.0);
  const double f72 = audio::test::PeakFrequency(b, kRate, 2000.0, 100.0);
  // Note 60 is the nominal note and plays the 1000 Hz tone as it is; 72 is 12 semitones higher, so
  // 2^(12/12) = 2 times the frequency.
  EXPECT_NEAR(f72 / f60, 2.0, 0.001);
  EXPECT_TRUE(AllZero(pad3[4]));
  EXPECT_FALSE(AllZero(pad3[2]));
  // The song still starts only through PadOn(32).
}

TEST_F(SamplerControllerTest, GlideOnlyInKeyboardModeAtPolyphonyOne) {
  struct Case {
    int keyboardPad;
    bool polyphonic;
    bool glide;
  };
  const Case cases[] = {{-1, true, false}, {-1, false, false}, {7, true, false}, {7, false, true}};
  for (const Case& c : cases) {
    audio().SetPolyphonicMode(c.polyphonic);
    audio().SetKeyboardModeIndex(c.keyboardPad);
    EXPECT_EQ(sampler().glideEnabled, c.glide);
    // Glide depends on two settings, so either setter has to bring it up to date. Each is switched
    // away and back in turn, which makes each of them the last one called before the second check.
    audio().SetKeyboardModeIndex(-1);
    audio().SetKeyboardModeIndex(c.keyboardPad);
    audio().SetPolyphonicMode(!c.polyphonic);
    audio().SetPolyphonicMode(c.polyphonic);
    EXPECT_EQ(sampler().glideEnabled, c.glide);
  }
  audio().SetGlideDuration(0.25);
  // A negative duration is ignored and the earlier 0.25 stays.
  audio().SetGlideDuration(-1.0);
  EXPECT_EQ(sampler().glideDuration, 0.25);
}

TEST_F(SamplerControllerTest, MomentaryAndPolyphonicModeSwitchesFadeEveryVoice) {
  for (int pad = 0; pad < 4; ++pad) AddPad(pad, 0.2 * pad, 0.2 * pad + 2.0);
  for (const bool viaMomentary : {false, true}) {
    SCOPED_TRACE(viaMomentary ? "SetMomentary" : "SetPolyphonicMode");
    // The first pass leaves the sampler at polyphony one, where four notes could not give the four
    // voices the second pass needs.
    audio().SetPolyphonicMode(true);
    Render({NoteOn(0, 36), NoteOn(0, 37), NoteOn(0, 38), NoteOn(0, 39)}, 512);
    ASSERT_EQ(sampler().GetActiveVoices().size(), 4u);
    if (viaMomentary)
      audio().SetMomentary(!audio().IsMomentary());
    else
      audio().SetPolyphonicMode(false);
    for (const audio::Voice* voice : sampler().GetActiveVoices()) EXPECT_TRUE(voice->IsFadingOut());
    Run(512);  // the 3 ms fades end
    EXPECT_TRUE(sampler().GetActiveVoices().empty());
    // The switch must end only the voices that were playing: a new note still starts afterwards.
    Render({NoteOn(0, 36)}, 512);
    EXPECT_EQ(sampler().GetActiveVoices().size(), 1u);
    sampler().StopAll(true);
    sampler().CollectFinishedVoices();
  }
}

TEST_F(SamplerControllerTest, ASongPadOnResumesWhereTheSongStoppedOrFromItsStartAfterItsEnd) {
  // 180 s at 8 kHz: long enough for the case, small enough to make.
  auto song = std::make_shared<audio::AudioCache>("song", 8000.0, 180 * 8000, 0, 8192);
  audio::AudioBuffer chunk(2, 8192);
  for (std::uint64_t first = 0; first < 180 * 8000; first += 8192) {
    // The song's 1,440,000 frames are not a multiple of 8192: after 175 full chunks 6400 frames
    // remain, and the last write is cut to those so that it does not run past the song's end.
    const std::uint64_t count = std::min<std::uint64_t>(8192, 180 * 8000 - first);
    for (std::uint64_t i = 0; i < count; ++i)
      chunk.GetChannel(0)[i] = chunk.GetChannel(1)[i] = 0.25f;
    song->GetAudioChunkCache().Write(
        first, audio::AudioBufferView::FrameRange(audio::AudioBufferView(chunk), 0, count));
  }
  audio().PadOn(32, 1.0f);  // no song yet: nothing
  EXPECT_TRUE(sampler().GetActiveVoices().empty());
  AddSong(song);
  audio().Seek(42.5, false);
  audio().PadOn(32, 1.0f);
  Run(64);
  ASSERT_EQ(sampler().GetActiveVoices().size(), 1u);
  // The playhead is in seconds and moves on by output frames over the output rate, whatever the
  // song's own 8 kHz rate.
  EXPECT_NEAR(sampler().GetActiveVoices().front()->GetImplementation()->GetPlayhead(),
              42.5 + 64 / kRate, 1e-6);
  audio().PadOff(32, 0.5f, Audio::StopType::IMMEDIATE);
  Run(64);
  // 180 s is exactly the song's length, so there is nothing left to resume and the pad-on starts
  // from 0.
  audio().Seek(180.0, false);
  audio().PadOn(32, 1.0f);
  Run(64);
  ASSERT_EQ(sampler().GetActiveVoices().size(), 1u);
  EXPECT_NEAR(sampler().GetActiveVoices().front()->GetImplementation()->GetPlayhead(), 64 / kRate,
              1e-6);
}

TEST_F(SamplerControllerTest, PadOffReleasesFadesOrStopsAndSlotsOutsideThePadsDoNothing) {
  AddPad(5, 0.5, 3.5);  // trigger mode: the pad ignores note-offs
  audio().PadOn(5, 1.0f);
  Run(512);
  audio().PadOff(5, 0.5f, Audio::StopType::RELEASE);
  Run(512);
  ASSERT_EQ(sampler().GetActiveVoices().size(), 1u);
  EXPECT_FALSE(sampler().GetActiveVoices().front()->IsFadingOut());
  // A fade-out ends the voice even in trigger mode, where the release above had no effect.
  audio().PadOff(5, 0.5f, Audio::StopType::FADE_OUT);
  EXPECT_TRUE(sampler().GetActiveVoices().front()->IsFadingOut());
  Run(512);
  EXPECT_TRUE(sampler().GetActiveVoices().empty());
  audio().PadOn(5, 1.0f);
  Run(512);
  audio().PadOff(5, 0.5f, Audio::StopType::IMMEDIATE);
  // An immediate stop may leave the voice listed until finished voices are collected, so an idle
  // voice counts as stopped too. The empty check comes first because front() must not be called on
  // an empty list.
  EXPECT_TRUE(sampler().GetActiveVoices().empty() ||
              sampler().GetActiveVoices().front()->GetImplementation()->GetState() ==
                  audio::Voice::VoiceImpl::IDLE);
  const auto out = Run(512);
  EXPECT_TRUE(AllZero(out[0]));

  // Slots outside 0 ... 32 (a palette "PadOff" with "slice_index" 40 gets here) do nothing: not
  // even the keyboard-mode pad's note 0.
  audio().SetMomentary(true);
  audio().SetKeyboardModeIndex(5);
  // Lets the pad answer note-offs, so a PadOff wrongly passed on for one of the slots below would
  // end the held voice and be noticed.
  sampler().FindSample(5)->values[StandardSampleDefinition::IGNORE_NOTE_OFF] = 0.0;
  Render({NoteOn(0, 0)}, 512);
  ASSERT_EQ(sampler().GetActiveVoices().size(), 1u);
  // 33 is the first slot after the song's and −1 the last before pad 0, so both borders are
  // covered as well as a value far outside.
  for (const int slot : {40, -1, 33}) {
    audio().PadOff(slot, 0.5f, Audio::StopType::RELEASE);
    audio().PadOff(slot, 0.5f, Audio::StopType::IMMEDIATE);
    audio().PadOn(slot, 1.0f);
  }
  ASSERT_EQ(sampler().GetActiveVoices().size(), 1u);
  // Not released either: with its release of no time it would be silent from the next block on.
  const auto held = Run(512);
  EXPECT_NE(held[0][511], 0.0f);
  EXPECT_EQ(sampler().GetActiveVoices().size(), 1u);
}

TEST_F(SamplerControllerTest, SeekMovesThePlayheadAndThePlayingVoice) {
  audio().Seek(1.25, false);
  EXPECT_EQ(controller->GetPlayhead(), 1.25);
  // With true as the second argument and no voice playing, the playhead stays where it was.
  audio().Seek(2.0, true);
  EXPECT_EQ(controller->GetPlayhead(), 1.25);
  AddPad(0, 0.5, 3.5);
  audio().PadOn(0, 1.0f);
  Run(512);
  audio().Seek(3.0, false);
  EXPECT_EQ(controller->GetPlayhead(), 3.0);
  Run(64);
  EXPECT_NEAR(sampler().GetActiveVoices().front()->GetImplementation()->GetPlayhead(),
              3.0 + 64 / kRate, 1e-6);
  // Read from the voice itself, not from the sample in the slot: after a seek the playing voice
  // runs with its envelope parameter at 0.
  EXPECT_EQ(sampler().GetActiveVoices().front()->GetImplementation()->GetParameter(
                StandardSampleDefinition::ADSR_ON),
            0.0);
}

TEST_F(SamplerControllerTest, ATempoMapReachesTheSamplesAndTheActiveVoices) {
  AddPad(0, 0.5, 3.5);
  AddPad(1, 0.5, 3.5);
  // Only pad 0 gets a voice; pad 1 shows that a sample receives the map without being played.
  audio().PadOn(0, 1.0f);
  Run(64);
  auto map = std::make_shared<const musical_theory::TempoMap>(120.0, 0.25,
                                                              musical_theory::TimeSignature{4, 4});
  audio().SetTempoMap(map);
  for (const int slot : {0, 1}) {
    auto* sample = dynamic_cast<audio::AudioCacheSample*>(sampler().FindSample(slot).get());
    EXPECT_EQ(sample->GetTempoMap(), map);
  }
  // Samples, the voice, this test: the metronome is not fed without one.
  EXPECT_GE(map.use_count(), 4);
}

TEST_F(SamplerControllerTest, VoiceReportsFollowTheNewestSoundingVoice) {
  audio().SetMomentary(true);
  AddPad(0, 0.5, 3.5);
  AddPad(1, 1.5, 3.5);
  // The second note falls in the middle of the same block, so pad 0 must be reported before pad 1
  // takes over within that block.
  Render({NoteOn(0, 36), NoteOn(256, 37)}, 512);
  Render({NoteOff(0, 37)}, 4800);  // the newer pad ends: the older is playing again
  controller->GetMain().Flush();
  auto slices = recorder.Of("slice");
  ASSERT_GE(slices.size(), 3u);
  EXPECT_EQ(slices[0].index, 0);
  EXPECT_EQ(slices[1].index, 1);
  EXPECT_EQ(slices[2].index, 0);
  // The older voice comes back with the position it has reached since, which is past its slice
  // start of 0.5.
  EXPECT_GT(slices[2].value, 0.5);
  // Hold mode, the last pad released: −1 with the playhead parked at the slice start.
  recorder.reports.clear();
  Render({NoteOff(0, 36)}, 4800);
  controller->GetMain().Flush();
  slices = recorder.Of("slice");
  ASSERT_FALSE(slices.empty());
  EXPECT_EQ(slices.back().index, -1);
  EXPECT_EQ(slices.back().value, 0.5);
  EXPECT_EQ(controller->GetPlayhead(), 0.5);
  EXPECT_EQ(audio().GetLastPlayingSlot(), -1);
  // Trigger mode: where the voice stopped.
  audio().SetMomentary(false);
  Run(512);
  recorder.reports.clear();
  Render({NoteOn(0, 36)}, 4800);
  // A fade-out is used because a pad in trigger mode does not react to a release.
  audio().PadOff(0, 0.5f, Audio::StopType::FADE_OUT);
  Run(512);
  controller->GetMain().Flush();
  slices = recorder.Of("slice");
  ASSERT_GE(slices.size(), 2u);
  // The last report is the one that counts, since reports from the mode switch and from the
  // playing voice may come before it.
  EXPECT_EQ(slices.back().index, -1);
  EXPECT_NEAR(slices.back().value, 0.5 + 4800 / kRate, 2e-3);
  EXPECT_EQ(controller->GetPlayhead(), slices.back().value);
}

TEST(SamplerControllerTriggerRange, KeyboardModeSetsEveryPadsNominalNoteAndRange) {
  struct Case {
    int slot;
    int keyboardPad;
    int nominal, low, high;
  };
  // A pad's own note is 36 plus its slot, so slot 31 has 67. The keyboard pad takes the whole
  // range around 60, and the other pads get 128. The song's 255 is also above any MIDI note, which
  // leaves it to PadOn.
  const Case cases[] = {
      {0, -1, 36, 36, 36},   {31, -1, 67, 67, 67},    {7, 7, 60, 0, 127},
      {3, 7, 128, 128, 128}, {32, -1, 255, 255, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.slot) + " / " + std::to_string(c.keyboardPad));
    // No audio is needed here: the range follows from the sample's id and the keyboard pad alone.
    audio::AudioCacheSample sample(nullptr, GetExtendedSampleDefinition());
    sample.id = c.slot;
    UpdateTriggerRange(sample, c.keyboardPad);
    EXPECT_EQ(sample.nominalNote, c.nominal);
    EXPECT_EQ(sample.lowNote, c.low);
    EXPECT_EQ(sample.highNote, c.high);
  }
}

TEST_F(SamplerControllerTest, NoteMessagesAreReadOnlyWhole) {
  // Pad 0 answers note 36, so if the cut message were read as a note-on after all, a voice would
  // start and give it away.
  AddPad(0, 0.5, 1.5);
  // A note-on cut after its note byte starts nothing and reports nothing.
  driver.RenderOneBlock({{0, {0x90, 36}}, {5, {0x90}}}, 512);
  EXPECT_TRUE(sampler().GetActiveVoices().empty());
  controller->GetMain().Flush();
  EXPECT_TRUE(recorder.reports.empty());
}

TEST_F(SamplerControllerTest, RemovedSamplesComeBackToTheMessageThreadWithTheKeepAliveRelease) {
  std::weak_ptr<audio::Sample> removed;
  {
    auto sample = MakePad(6, 0.5, 1.5);
    removed = sample;
    audio().AddSample(sample, 6);
    // Together with the end of this scope it drops the test's own references, so if the sample
    // survives, the controller's side is what holds it.
    keep.clear();
  }
  audio().PadOn(6, 1.0f);
  Run(512);
  // Removed while its voice is playing, the case in which the audio side has the most to let go
  // of. The block that follows gives it the chance to do so.
  audio().RemoveSample(6);
  Run(512);
  EXPECT_FALSE(removed.expired());  // the audio thread let go of it, but did not free it
  controller->ReleaseUnusedKeepAlives();
  EXPECT_TRUE(removed.expired());
}

TEST(SamplerControllerKeepAlive, ReleasesWhatOnlyTheListStillHolds) {
  MidiDistributor distributor;
  SamplerController controller(17, distributor, nullptr);
  auto held = controller.KeepAlive(std::make_unique<int>(5));
  // The returned handle is discarded, so the list is the only owner and the first release frees
  // this one, while the int survives through held until that is reset.
  controller.KeepAlive(std::make_unique<double>(2.5));
  EXPECT_EQ(controller.GetKeepAliveCount(), 2u);
  controller.ReleaseUnusedKeepAlives();
  EXPECT_EQ(controller.GetKeepAliveCount(), 1u);
  held.reset();
  controller.ReleaseUnusedKeepAlives();
  EXPECT_EQ(controller.GetKeepAliveCount(), 0u);
}

}  // namespace
}  // namespace corvane::quillfin::engine::test
