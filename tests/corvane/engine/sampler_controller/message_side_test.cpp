// The sampler controller's message side on a real model: the samples it builds for the song and
// the pads, pads and slices coming and going, the palette's pad notices, the audio half's
// reports on the model, the metronome's slot, and letting go of a palette that leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "message_side_fixture.h"
#include "support/log_capture.h"

namespace corvane::quillfin::engine::test {
namespace {

using corvane::test::NoteOn;

TEST_F(MessageSideTest, ARestoredProjectGetsTheSongsSampleThenOneSamplePerOccupiedPad) {
  {
    const data::ScopedRecordingPause pause(&model.GetHistory());
    Lay(0, 0.5, 1.0);
    Lay(5, 1.0, 2.0).outputChannel.Set(3);
    Lay(9, 2.0, 2.5).outputChannel.Set(16);
    palette.momentary.Set(true);
    song.pitchShiftingMethod.Set(audio::PitchShiftingMethod::RESAMPLER_WITH_KEY_PRECENDENCE);
  }
  corvane::test::LogCapture log;
  Build();
  EXPECT_EQ(sampler().FindSample(SamplerController::kSongSlot), nullptr);  // queued, not run yet
  Block();
  // An output channel set before its sample would have logged the sampler's error.
  EXPECT_EQ(log.Count(google::GLOG_ERROR, "Audio"), 0);

  const auto& song32 = sampler().FindSample(SamplerController::kSongSlot);
  ASSERT_NE(song32, nullptr);
  EXPECT_EQ(song32->nominalNote, 255);
  EXPECT_EQ(song32->lowNote, 255);
  EXPECT_EQ(song32->highNote, 255);
  EXPECT_EQ(song32->values[audio::StandardSampleDefinition::IGNORE_NOTE_OFF], 1.0);
  EXPECT_EQ(song32->values[audio::StandardSampleDefinition::END_POSITION], 4.0);
  EXPECT_EQ(song32->outputChannels.firstChannel, 0);
  EXPECT_EQ(song32->outputChannels.numChannels, 2);

  struct Expected {
    int pad;
    int firstChannel;
  };
  for (const Expected& e : {Expected{0, 0}, Expected{5, 6}, Expected{9, 32}}) {
    SCOPED_TRACE(e.pad);
    const auto& sample = sampler().FindSample(e.pad);
    ASSERT_NE(sample, nullptr);
    using P = audio::StandardSampleDefinition;
    EXPECT_EQ(sample->values[P::MINIMUM_ATTACK], 0.003);
    EXPECT_EQ(sample->values[P::MINIMUM_RELEASE], 0.003);
    EXPECT_EQ(sample->values[P::GAIN], 0.5);
    EXPECT_EQ(sample->values[P::IGNORE_NOTE_OFF], 0.0);  // "Momentary" on
    EXPECT_EQ(sample->values[P::PITCH_SHIFTING_METHOD], 2.0);
    EXPECT_EQ(sample->nominalNote, 36 + e.pad);
    EXPECT_EQ(sample->lowNote, 36 + e.pad);
    EXPECT_EQ(sample->highNote, 36 + e.pad);
    EXPECT_EQ(sample->outputChannels.firstChannel, e.firstChannel);
    EXPECT_EQ(sample->velocityDivisor, static_cast<double>(0.62f));
    const float v = 100.0f / 127.0f;
    EXPECT_NEAR(static_cast<double>(v) * v / sample->velocityDivisor, 1.0, 3e-6);
  }
  for (int pad : {1, 4, 6, 31}) EXPECT_EQ(sampler().FindSample(pad), nullptr);
}

TEST_F(MessageSideTest, WithMomentaryOffNewPadSamplesIgnoreNoteOff) {
  Build();
  palette.momentary.Set(false);
  Lay(3, 0.5, 1.0);
  Block();
  EXPECT_EQ(SampleValue(3, audio::StandardSampleDefinition::IGNORE_NOTE_OFF), 1.0);
}

TEST_F(MessageSideTest, AReplacedPadsOldSampleIsFreedOnTheMessageThreadOnceTheAudioSideLetGo) {
  Build();
  Lay(3, 0.5, 1.0);
  Block();
  std::weak_ptr<audio::Sample> old = sampler().FindSample(3);
  ASSERT_FALSE(old.expired());

  Pad(3).RemoveAllChildGroups();
  EXPECT_EQ(Connection(3).GetSlice(), nullptr);  // the connection let go before the removal
  model::Slice& replacement = Lay(3, 2.0, 3.0);
  EXPECT_EQ(Connection(3).GetSlice(), &replacement);
  driver->Timer();
  EXPECT_FALSE(old.expired());  // the sampler still holds it: the removal has not run

  Block();  // removes the old sample, adds the new one
  EXPECT_NE(sampler().FindSample(3).get(), old.lock().get());
  EXPECT_EQ(SampleValue(3, audio::StandardSampleDefinition::START_POSITION), 2.0);
  EXPECT_FALSE(old.expired());  // let go of by the audio side, not freed there
  driver->Timer();
  EXPECT_TRUE(old.expired());
}

TEST_F(MessageSideTest,
       APadOnOnAnEmptyPadLaysASliceAtThePlayheadAndStartsItOnlyWhileSomethingPlays) {
  Build();
  {
    const data::ScopedRecordingPause pause(&model.GetHistory());
    song.playheadPosition.Set(1.25);
  }
  ASSERT_EQ(OnPalette("PadOn", R"({"slice_index": 4, "velocity": 127})").type,
            data::CommandResponse::SUCCESS);
  ASSERT_NE(Pad(4).GetSlice(), nullptr);
  EXPECT_DOUBLE_EQ(Pad(4).GetSlice()->startPosition.Get(), 1.25);
  Block();
  EXPECT_TRUE(sampler().GetActiveVoices().empty());  // nothing played: nothing starts

  // The song plays: the next empty pad starts at once, at 100/127.
  audio().Push(&SamplerController::Audio::PadOn, &audio(), SamplerController::kSongSlot, 1.0f);
  Render(4 * 512);  // a timer tick: "PlayingSliceIndex" 32
  ASSERT_EQ(palette.playingSliceIndex.Get(), SamplerController::kSongSlot);
  ASSERT_EQ(OnPalette("PadOn", R"({"slice_index": 6, "velocity": 127})").type,
            data::CommandResponse::SUCCESS);
  ASSERT_NE(Pad(6).GetSlice(), nullptr);
  // Heard alone: the song stops in the same block, after the pad's start.
  audio().Push(&SamplerController::Audio::PadOff, &audio(), SamplerController::kSongSlot, 0.0f,
               SamplerController::Audio::StopType::IMMEDIATE);
  const std::vector<float> struck = driver->RenderOneBlock({}, 512)[0];
  ASSERT_EQ(sampler().GetActiveVoices().size(), 1u);
  const audio::Voice* started = sampler().GetActiveVoices().back();
  EXPECT_EQ(started->GetImplementation()->GetSample()->id, 6);
  // Velocity 100/127 over the pad's reference, gain 1: the pad sounds as a MIDI velocity of 100
  // strikes it.
  audio().Push(&SamplerController::Audio::PadOff, &audio(), 6, 0.0f,
               SamplerController::Audio::StopType::IMMEDIATE);
  const std::vector<float> midi = driver->RenderOneBlock({NoteOn(0, 42, 100)}, 512)[0];
  ASSERT_EQ(sampler().GetActiveVoices().size(), 1u);
  EXPECT_NE(struck[511], 0.0f);
  EXPECT_EQ(struck, midi);

  // Not in edit mode only.
  {
    const data::ScopedRecordingPause pause(&model.GetHistory());
    song.editMode.Set(true);
  }
  ASSERT_EQ(OnPalette("PadOn", R"({"slice_index": 7})").type, data::CommandResponse::SUCCESS);
  ASSERT_NE(Pad(7).GetSlice(), nullptr);
  Block();
  for (const audio::Voice* voice : sampler().GetActiveVoices())
    EXPECT_NE(voice->GetImplementation()->GetSample()->id, 7);
}

TEST_F(MessageSideTest, AMidiNoteOnAnEmptyPadLaysASliceAsTheUndoActionSetSlice) {
  Build();
  const std::size_t before = Steps();
  driver->Render({NoteOn(0, 40)}, 4 * 512, 512);  // pad 4, then a timer tick
  ASSERT_NE(Pad(4).GetSlice(), nullptr);
  ASSERT_EQ(Steps(), before + 1);
  EXPECT_EQ(model.GetHistory().GetActionNames().back(), "Set Slice");
  EXPECT_EQ(song.lastMidiNote.Get(), std::make_pair(40u, true));
  model.GetHistory().Undo();
  EXPECT_EQ(Pad(4).GetSlice(), nullptr);
}

TEST_F(MessageSideTest, TheSameSlotReportedTwiceGoesToNoneAndBack) {
  Build();
  std::vector<int> seen;
  data::DataValue<int>::Handles handles;
  palette.playingSliceIndex.AddCallback(
      handles, [&seen](const int& index) { seen.push_back(index); }, nullptr);
  seen.clear();
  controller->GetMain().ReportPlayingSlice(5, 1.5);
  controller->GetMain().ReportPlayingSlice(5, 1.75);
  controller->GetMain().ReportPlayingSlice(-1, 2.0);
  EXPECT_EQ(seen, (std::vector<int>{5, -1, 5, -1}));
  EXPECT_EQ(song.playheadPosition.Get(), 2.0);
  EXPECT_EQ(Steps(), 0u);  // reports leave no undo step
}

TEST_F(MessageSideTest, APadOffWithStopAllStopsPadsAndSongAlike) {
  StartSongAndPad();
  ASSERT_EQ(sampler().GetActiveVoices().size(), 2u);
  ASSERT_EQ(OnPalette("PadOff", R"({"slice_index": 2, "ignore_hold_mode": true})").type,
            data::CommandResponse::SUCCESS);
  Render(4 * 512);
  EXPECT_TRUE(sampler().GetActiveVoices().empty());
  EXPECT_EQ(palette.playingSliceIndex.Get(), -1);
}

TEST_F(MessageSideTest, AMomentaryPadOffReleasesOnlyThatPad) {
  StartSongAndPad();
  ASSERT_EQ(OnPalette("PadOff", R"({"slice_index": 2, "ignore_hold_mode": false})").type,
            data::CommandResponse::SUCCESS);
  Render(8 * 512);
  ASSERT_EQ(sampler().GetActiveVoices().size(), 1u);
  EXPECT_EQ(sampler().GetActiveVoices().front()->GetImplementation()->GetSample()->id,
            SamplerController::kSongSlot);
}

TEST_F(MessageSideTest, TheMetronomeSlotIs32ExactlyWhileEnabledInBeatgridEditMode) {
  Build();
  struct Case {
    bool enabled;
    bool editMode;
    int slot;
  };
  for (const Case& c : {Case{false, false, -1}, Case{true, false, -1}, Case{false, true, -1},
                        Case{true, true, 32}}) {
    SCOPED_TRACE(std::to_string(c.enabled) + std::to_string(c.editMode));
    song.GetMetronome()->enabled.Set(c.enabled);
    song.beatgridEditModeOn.Set(c.editMode);
    Block();
    EXPECT_EQ(audio().GetMetronomeSlot(), c.slot);
  }
  song.RemoveChildGroup(song.GetMetronome());
  Block();
  EXPECT_EQ(audio().GetMetronomeSlot(), -1);
}

TEST_F(MessageSideTest, APadPressSoundsInTheNextBlockAndTheNextTickShowsItPlaying) {
  Lay(8, 1.0, 3.0);
  Build();
  Block();
  ASSERT_EQ(OnPalette("PadOn", R"({"slice_index": 8, "velocity": 127})").type,
            data::CommandResponse::SUCCESS);
  const auto out = driver->RenderOneBlock({}, 512);
  EXPECT_NE(out[0][0], 0.0f);
  EXPECT_EQ(palette.playingSliceIndex.Get(), -1);  // the model follows at the tick
  Render(3 * 512);
  driver->Timer();
  EXPECT_EQ(palette.playingSliceIndex.Get(), 8);
  EXPECT_GT(song.playheadPosition.Get(), 1.0);
  EXPECT_NEAR(song.playheadPosition.Get(), controller->GetPlayhead(), 1e-12);
}

TEST_F(MessageSideTest, APlayingPadEndsScrubbing) {
  Lay(1, 0.5, 3.0);
  Build();
  song.isScrubbing.Set(true);
  controller->GetMain().ReportPlayingSlice(SamplerController::kSongSlot, 1.0);
  EXPECT_TRUE(song.isScrubbing.Get());
  controller->GetMain().ReportPlayingSlice(1, 1.0);
  EXPECT_FALSE(song.isScrubbing.Get());
}

TEST_F(MessageSideTest, KeyboardModeAndOutputChannelChangesReachTheSampler) {
  Lay(3, 0.5, 1.0);
  Lay(4, 0.5, 1.0);
  Build();
  palette.keyboardModeIndex.Set(3);
  Pad(4).GetSlice()->outputChannel.Set(2);
  Block();
  EXPECT_EQ(audio().GetKeyboardModePad(), 3);
  EXPECT_EQ(sampler().FindSample(3)->highNote, 127);
  EXPECT_EQ(sampler().FindSample(4)->lowNote, 128);
  EXPECT_EQ(sampler().FindSample(4)->outputChannels.firstChannel, 4);
}

// The palette leaves while the shell cannot delete the controller (it is inside another locked
// run): the controller lets go of the model at once, and its later destruction writes nothing
// into the removed palette or song (AddressSanitizer would see it).
TEST_F(MessageSideTest, APaletteThatLeavesIsLetGoAtOnceAndTheLateDestructionWritesNothing) {
  Lay(2, 0.5, 1.0);
  Build();
  Block();
  controller->GetMain().ReportPlayingSlice(2, 0.7);
  paletteController.reset();  // as the project controller does when the palette goes
  song.RemoveChildGroup(&palette);
  EXPECT_FALSE(controller->GetMain().IsBound());
  EXPECT_EQ(Connection(2).GetSlice(), nullptr);
  // Reports that were on their way, and the timer, find nothing to write into.
  controller->GetMain().ReportPlayingSlice(-1, 0.0);
  controller->GetMain().PlaceSliceOnEmptyPad(4, 1.0, true);
  driver->Timer();
  Block();
  project.RemoveChildGroup(&song);
  driver.reset();
  controller.reset();
}

}  // namespace
}  // namespace corvane::quillfin::engine::test
