// The source song's connection: every registration it makes, in order, with what a change of
// the watched value or parameter does to the sampler, the model and the host's parameters; the
// commands that bring a new sampler to the song; the song's trigger parameter; the beatgrid edit
// mode's rebinding; tempo-map texts; and the rules for callbacks and reports of the audio thread.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "corvane/model/auto_set_mode.h"
#include "song_connection_fixture.h"
#include "support/log_capture.h"

namespace corvane::quillfin::engine::test {
namespace {

using audio::PitchShiftingMethod;
using corvane::test::ScriptedHostParameter;
namespace id = parameter_id;

std::string ConstantTempo(double bpm) {
  const musical_theory::TempoMap map(bpm, 0.25, musical_theory::TimeSignature(4, 4));
  return model::SourceSong::SerializeTempoMap(&map);
}

bool Enabled(const model::SlicePalette& palette, model::AutoSetMode mode) {
  const std::vector<model::AutoSetMode>& modes = palette.enabledAutoSetModes.Get();
  return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

class SongConnectionRegistrations : public SongConnectionTest {
 protected:
  void SetUp() override {
    Prepare(PitchShiftingMethod::VORN, 120.0);
    {
      const data::ScopedRecordingPause pause(&model.GetHistory());
      song.length.Set(200.0);
    }
    LoadSongAudio(Noise());
    {
      const data::ScopedRecordingPause pause(&model.GetHistory());
      song.length.Set(200.0);  // longer than the audio, as a seek needs
    }
    Connect();
  }
  bool Ok(const std::string& value, const std::string& json) {
    return SetData("project.sourceSong." + value, json).type == data::CommandResponse::SUCCESS;
  }
};

TEST_F(SongConnectionRegistrations, EveryRegistrationInOrderWithWhatAChangeDoes) {
  struct Row {
    const char* watched;
    bool host;  // a host change: no undo step, no echo to the host
    std::function<void()> change;
    std::function<void()> check;  // after one block and one timer tick
  };
  SamplerController::Audio& audio = controller->GetAudio();
  const Row rows[] = {
      {"PlayheadPosition", false, [&] { ASSERT_TRUE(Ok("PlayheadPosition", "1.5")); },
       [&] { EXPECT_EQ(controller->GetPlayhead(), 1.5); }},
      {"IsScrubbing", false,
       [&] {
         song.playheadPosition.Set(4.0, ControllerId());  // a report: no seek
         ASSERT_TRUE(Ok("IsScrubbing", "true"));          // re-sent, scrubbing: kept apart
         Block();
         Block();
         EXPECT_EQ(controller->GetPlayhead(), 1.5);
         ASSERT_TRUE(Ok("IsScrubbing", "false"));  // re-sent again, now as the playhead
       },
       [&] { EXPECT_EQ(controller->GetPlayhead(), 4.0); }},
      {"SOURCE_SONG_DETUNE", true, [&] { Automate(id::kSourceSongDetune, 25.0f); },
       [&] {
         EXPECT_EQ(SongValue(StandardSampleDefinition::PITCH_SEMITONE_OFFSET), 0.25);
         EXPECT_EQ(song.keyCentOffset.Get(), 25.0);
       }},
      {"KeyCentOffset", false, [&] { ASSERT_TRUE(Ok("KeyCentOffset", "-30")); },
       [&] {
         EXPECT_EQ(SongValue(StandardSampleDefinition::PITCH_SEMITONE_OFFSET), -0.3);
         EXPECT_EQ(HostParameter(id::kSourceSongDetune).Value(), -30.0f);
       }},
      {"PlaybackSpeed", false, [&] { ASSERT_TRUE(Ok("PlaybackSpeed", "1.5")); },
       [&] { EXPECT_EQ(SongValue(StandardSampleDefinition::PLAYBACK_SPEED), 1.5); }},
      {"Length", false, [&] { ASSERT_TRUE(Ok("Length", "180")); },
       [&] { EXPECT_EQ(connection->length.load(), 180.0); }},
      {"SOURCE_SONG_BPM", true,
       [&] { Automate(id::kSourceSongBpm, static_cast<float>((150.0 - 1.0) / 998.0)); },
       [&] {
         EXPECT_NEAR(SongValue(StandardSampleDefinition::PLAYBACK_SPEED), 1.25, 1e-6);
         EXPECT_NEAR(song.bpm.Get(), 150.0, 1e-4);
         EXPECT_NEAR(song.playbackSpeed.Get(), 1.25, 1e-6);
       }},
      {"BPM", false, [&] { ASSERT_TRUE(Ok("BPM", "90")); },
       [&] {
         EXPECT_EQ(SongValue(StandardSampleDefinition::PLAYBACK_SPEED), 0.75);
         EXPECT_FLOAT_EQ(HostParameter(id::kSourceSongBpm).Value(),
                         static_cast<float>((90.0 - 1.0) / 998.0));
       }},
      {"TappingTempoMap", false, [&] { song.tappingTempoMap.Set(ConstantTempo(95), &client); },
       [&] {
         // The metronome's map only: the song's sample keeps its own.
         ASSERT_TRUE(metronome.GetAudio().GetMetronomeNode().GetTempoMap());
         EXPECT_EQ(metronome.GetAudio().GetMetronomeNode().GetTempoMap()->GetInitialTempo(), 95.0);
         EXPECT_EQ(songSample->GetTempoMap(), nullptr);
       }},
      {"BeatgridEditModeOn", false, [&] { ASSERT_TRUE(Ok("BeatgridEditModeOn", "false")); },
       [&] { EXPECT_FALSE(song.beatgridEditModeOn.Get()); }},
      {"SOURCE_SONG_SYNC_TO_HOST", true, [&] { Automate(id::kSourceSongSyncToHost, 1.0f); },
       [&] {
         EXPECT_TRUE(song.syncToHost.Get());
         EXPECT_TRUE(connection->IsSyncedToHost());
         EXPECT_EQ(song.playbackSpeed.Get(), 1.0);  // the multiplier
       }},
      {"SyncToHost", false, [&] { ASSERT_TRUE(Ok("SyncToHost", "false")); },
       [&] {
         EXPECT_EQ(HostParameter(id::kSourceSongSyncToHost).Value(), 0.0f);
         EXPECT_EQ(song.playbackSpeed.Get(), 0.75);
       }},
      {"BpmMultiplier", false,
       [&] {
         ASSERT_TRUE(Ok("SyncToHost", "true"));
         ASSERT_TRUE(Ok("BpmMultiplier", "2"));
       },
       [&] { EXPECT_EQ(SongValue(StandardSampleDefinition::PLAYBACK_SPEED), 2.0); }},
      {"PLAY_SOURCE_SONG", true, [&] { Automate(id::kPlaySourceSong, 1.0f); },
       [&] {
         EXPECT_EQ(audio.GetLastPlayingSlot(), SamplerController::kSongSlot);
         audio.StopAll(true);
       }},
      {"SOURCE_SONG_KEY_SEMITONE_OFFSET", true,
       [&] { Automate(id::kSourceSongKeySemitoneOffset, 5.0f); },
       [&] {
         EXPECT_EQ(SongValue(StandardSampleDefinition::PITCH_SEMITONE_OFFSET), 5.0 - 0.3);
         EXPECT_EQ(song.keySemitoneOffset.Get(), 5);
       }},
      {"KeySemitoneOffset", false, [&] { ASSERT_TRUE(Ok("KeySemitoneOffset", "-7")); },
       [&] {
         EXPECT_EQ(SongValue(StandardSampleDefinition::PITCH_SEMITONE_OFFSET), -7.0 - 0.3);
         EXPECT_EQ(HostParameter(id::kSourceSongKeySemitoneOffset).Value(), -7.0f);
       }},
      {"SOURCE_SONG_SEEK", true, [&] { Automate(id::kSourceSongSeek, 50.0f); },
       [&] {
         EXPECT_EQ(song.playheadPosition.Get(), 90.0);  // 50 % of the song's 180 s
         EXPECT_EQ(controller->GetPlayhead(), 90.0);
       }},
      {"GLIDE_DURATION", true, [&] { Automate(id::kGlideDuration, 0.5f); },
       [&] {
         EXPECT_EQ(sampler().glideDuration, 0.5);
         EXPECT_EQ(song.glideDuration.Get(), 0.5);
       }},
      {"GlideDuration", false, [&] { ASSERT_TRUE(Ok("GlideDuration", "1.25")); },
       [&] {
         EXPECT_EQ(sampler().glideDuration, 1.25);
         EXPECT_EQ(HostParameter(id::kGlideDuration).Value(), 1.25f);
       }},
      {"GLIDE_MODE", true, [&] { Automate(id::kGlideMode, 1.0f); },
       [&] {
         EXPECT_EQ(sampler().glideMode, audio::GlideMode::SUSTAIN);
         EXPECT_EQ(song.glideMode.Get(), audio::GlideMode::SUSTAIN);
       }},
      {"GlideMode", false, [&] { ASSERT_TRUE(Ok("GlideMode", "\"0\"")); },
       [&] {
         EXPECT_EQ(sampler().glideMode, audio::GlideMode::TRIGGER);
         EXPECT_EQ(HostParameter(id::kGlideMode).Value(), 0.0f);
       }},
      {"PitchShiftingMethod", false, [&] { ASSERT_TRUE(Ok("PitchShiftingMethod", "\"2\"")); },
       [&] { EXPECT_EQ(SongValue(StandardSampleDefinition::PITCH_SHIFTING_METHOD), 2.0); }},
  };
  ASSERT_EQ(std::size(rows), 22u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.watched);
    const std::size_t steps = Steps();
    std::vector<int> notifications;
    for (const char* parameter :
         {id::kPlaySourceSong, id::kSourceSongKeySemitoneOffset, id::kSourceSongDetune,
          id::kSourceSongBpm, id::kSourceSongSyncToHost, id::kSourceSongSeek, id::kGlideDuration,
          id::kGlideMode})
      notifications.push_back(HostParameter(parameter).Notifications());
    row.change();
    Block();
    Block();
    row.check();
    if (row.host) {
      EXPECT_EQ(Steps(), steps);  // host automation leaves no undo step
    }
  }
}

TEST_F(SongConnectionRegistrations, PlayheadReportsOfTheControllerSendNoSeek) {
  ASSERT_TRUE(Ok("PlayheadPosition", "3"));
  Block();
  EXPECT_EQ(controller->GetPlayhead(), 3.0);
  song.playheadPosition.Set(7.0, ControllerId());  // as the timer reports the playing position
  Block();
  EXPECT_EQ(controller->GetPlayhead(), 3.0);
  Automate(id::kSourceSongSeek, 50.0f);
  Block();  // the timer runs the seek's callback, the next block the seek
  Block();
  EXPECT_EQ(song.playheadPosition.Get(), 100.0);
  EXPECT_EQ(controller->GetPlayhead(), 100.0);
}

TEST_F(SongConnectionRegistrations, PlaySourceSongTogglesOnlyAcrossTheMiddle) {
  SamplerController::Audio& audio = controller->GetAudio();
  struct Step {
    float value;
    bool playing;
  };
  // From 0: up, down, two moves below the middle, one to it, one across it, back across.
  const Step steps[] = {{1.0f, true},  {0.0f, false}, {0.2f, false}, {0.4f, false},
                        {0.5f, false}, {0.6f, true},  {0.4f, false}, {1.0f, true}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.value);
    Automate(id::kPlaySourceSong, step.value);
    for (int i = 0; i < 3; ++i) Block();
    EXPECT_EQ(audio.GetLastPlayingSlot(), step.playing ? SamplerController::kSongSlot : -1);
  }

  // A pad playing is released by the toggle as well.
  audio.StopAll(true);
  Block();
  auto pad = std::make_shared<audio::AudioCacheSample>(Noise(), GetExtendedSampleDefinition());
  pad->id = 3;
  pad->values[StandardSampleDefinition::END_POSITION] = 2.0;
  UpdateTriggerRange(*pad, -1);
  audio.AddSample(pad, 3);
  audio.PadOn(3, 1.0f);
  Block();
  ASSERT_EQ(audio.GetLastPlayingSlot(), 3);
  Automate(id::kPlaySourceSong, 0.0f);
  for (int i = 0; i < 3; ++i) Block();
  EXPECT_EQ(audio.GetLastPlayingSlot(), -1);
}

TEST_F(SongConnectionRegistrations, DerivedValuesLeaveTheirHostParametersAlone) {
  ASSERT_TRUE(Ok("PitchShiftingMethod", "\"2\""));
  Block();
  const int bpmNotifications = HostParameter(id::kSourceSongBpm).Notifications();
  const float bpmPosition = HostParameter(id::kSourceSongBpm).Value();
  ASSERT_TRUE(Ok("KeySemitoneOffset", "12"));  // derives "BPM" 240
  Block();
  EXPECT_DOUBLE_EQ(song.bpm.Get(), 240.0);
  EXPECT_EQ(HostParameter(id::kSourceSongBpm).Notifications(), bpmNotifications);
  EXPECT_EQ(HostParameter(id::kSourceSongBpm).Value(), bpmPosition);

  const int keyNotifications = HostParameter(id::kSourceSongKeySemitoneOffset).Notifications();
  const int centNotifications = HostParameter(id::kSourceSongDetune).Notifications();
  ASSERT_TRUE(Ok("BPM", "180"));  // derives 7 semitones and about 2 cents
  Block();
  EXPECT_EQ(song.keySemitoneOffset.Get(), 7);
  EXPECT_EQ(HostParameter(id::kSourceSongKeySemitoneOffset).Notifications(), keyNotifications);
  EXPECT_EQ(HostParameter(id::kSourceSongKeySemitoneOffset).Value(), 12.0f);
  EXPECT_EQ(HostParameter(id::kSourceSongDetune).Notifications(), centNotifications);
}

TEST_F(SongConnectionRegistrations, BpmRangeChangesRefreshTheHostsDisplay) {
  const int refreshes = HostParameter(id::kSourceSongBpm).DisplayRefreshes();
  ASSERT_TRUE(Ok("PitchShiftingMethod", "\"2\""));
  EXPECT_EQ(HostParameter(id::kSourceSongBpm).DisplayRefreshes(), refreshes + 1);
  ASSERT_TRUE(Ok("OriginalBPM", "100"));  // a new resampled range
  EXPECT_EQ(HostParameter(id::kSourceSongBpm).DisplayRefreshes(), refreshes + 2);
  ASSERT_TRUE(Ok("KeySemitoneOffset", "3"));  // the range stays
  EXPECT_EQ(HostParameter(id::kSourceSongBpm).DisplayRefreshes(), refreshes + 2);
}

TEST_F(SongConnectionRegistrations, HostBpmOnASyncedSongFollowsOnlyWhenResampled) {
  ASSERT_TRUE(Ok("SyncToHost", "true"));
  Block();
  const double speed = song.playbackSpeed.Get();
  Automate(id::kSourceSongBpm, 0.2f);
  Block();
  EXPECT_EQ(song.playbackSpeed.Get(), speed);  // synced VORN: ignored
  EXPECT_EQ(song.bpm.Get(), 120.0);

  ASSERT_TRUE(Ok("PitchShiftingMethod", "\"2\""));
  Block();
  const data::DataConstraint<double>& range = *song.bpm.GetConstraint();
  Automate(id::kSourceSongBpm, 0.75f);
  Block();
  const double bpm = range.Denormalise(0.75);
  EXPECT_NEAR(song.bpm.Get(), bpm, 1e-4);
  EXPECT_NEAR(SongValue(StandardSampleDefinition::PLAYBACK_SPEED), bpm / 120.0, 1e-6);
  // The key follows the automated tempo on the audio side and in the model.
  EXPECT_NEAR(connection->GetKeyShift(), 12.0 * std::log2(bpm / 120.0), 1e-4);
  EXPECT_NEAR(song.keySemitoneOffset.Get() + song.keyCentOffset.Get() / 100.0,
              12.0 * std::log2(bpm / 120.0), 1e-4);
}

TEST_F(SongConnectionRegistrations, EditModeRebindsTheTempoMapAndOriginalTempo) {
  const std::string edit = ConstantTempo(100.0);
  {
    const data::ScopedRecordingPause pause(&model.GetHistory());
    song.editModeTempoMap.Set(edit);
    song.editModeOriginalBpm.Set(110.0);
  }
  ASSERT_TRUE(Ok("BeatgridEditModeOn", "true"));
  // The edit map's tempo is in force at once, and becomes the edit mode's original BPM.
  EXPECT_EQ(connection->GetOriginalBpm(), 100.0);
  EXPECT_EQ(song.editModeOriginalBpm.Get(), 100.0);
  EXPECT_EQ(song.originalBpm.Get(), 120.0);
  Block();
  ASSERT_TRUE(songSample->GetTempoMap());
  EXPECT_EQ(songSample->GetTempoMap()->GetInitialTempo(), 100.0);
  // The unbound sources are not followed meanwhile.
  song.tempoMap.Set(ConstantTempo(130.0), &client);
  ASSERT_TRUE(Ok("OriginalBPM", "125"));
  EXPECT_EQ(connection->GetOriginalBpm(), 100.0);
  ASSERT_TRUE(Ok("EditModeOriginalBPM", "104"));
  EXPECT_EQ(connection->GetOriginalBpm(), 104.0);

  // Leaving: the song's map again, its initial tempo not applied; "OriginalBPM" in force.
  ASSERT_TRUE(Ok("BeatgridEditModeOn", "false"));
  EXPECT_EQ(connection->GetOriginalBpm(), 125.0);
  EXPECT_EQ(song.originalBpm.Get(), 125.0);
  Block();
  EXPECT_EQ(songSample->GetTempoMap()->GetInitialTempo(), 130.0);
}

TEST_F(SongConnectionRegistrations, TempoMapTextsEnableTheTempoModes) {
  model::SlicePalette& palette = *song.GetSlicePalette();
  song.tempoMap.Set(ConstantTempo(128.0), &client);
  EXPECT_TRUE(Enabled(palette, model::AutoSetMode::SLICER));
  EXPECT_TRUE(Enabled(palette, model::AutoSetMode::FIND_SAMPLES));
  // A user's new map sets the original tempo from its first marker.
  EXPECT_EQ(song.originalBpm.Get(), 128.0);
  Block();
  ASSERT_TRUE(songSample->GetTempoMap());

  const std::size_t kept = controller->GetKeepAliveCount();
  ASSERT_TRUE(Ok("TempoMap", "\"\""));
  EXPECT_FALSE(Enabled(palette, model::AutoSetMode::SLICER));
  EXPECT_FALSE(Enabled(palette, model::AutoSetMode::FIND_SAMPLES));
  Block();
  EXPECT_EQ(songSample->GetTempoMap(), nullptr);  // an empty map is sent
  EXPECT_EQ(connection->tempoMap, nullptr);
  EXPECT_LE(controller->GetKeepAliveCount(), kept);

  // The same text again still updates the modes but sends nothing.
  palette.SetAutoSetModeEnabled(model::AutoSetMode::SLICER, true, client);
  connection->SetTempoMapText("", true);
  EXPECT_FALSE(Enabled(palette, model::AutoSetMode::SLICER));

  // An empty tapping map sends nothing.
  ASSERT_TRUE(Ok("TappingTempoMap", "\"\""));
  Block();
  EXPECT_EQ(metronome.GetAudio().GetMetronomeNode().GetTempoMap(), nullptr);
}

TEST_F(SongConnectionRegistrations, SameGlideModeStopsNothingAnotherStopsFirst) {
  SamplerController::Audio& audio = controller->GetAudio();
  audio.PadOn(SamplerController::kSongSlot, 1.0f);
  Block();
  ASSERT_EQ(audio.GetLastPlayingSlot(), SamplerController::kSongSlot);
  connection->GetAudio().OnGlideMode(0.0f);  // the mode the sampler has: the song plays on
  Block();
  EXPECT_EQ(audio.GetLastPlayingSlot(), SamplerController::kSongSlot);
  connection->GetAudio().OnGlideMode(1.0f);  // another mode: every voice is released first
  for (int i = 0; i < 3; ++i) Block();
  EXPECT_EQ(audio.GetLastPlayingSlot(), -1);
  EXPECT_EQ(sampler().glideMode, audio::GlideMode::SUSTAIN);
}

TEST_F(SongConnectionRegistrations, HostChangesLeaveNoUndoStep) {
  const std::size_t steps = Steps();
  Automate(id::kSourceSongDetune, 12.0f);
  Automate(id::kSourceSongKeySemitoneOffset, 3.0f);
  Automate(id::kSourceSongSyncToHost, 1.0f);
  Automate(id::kSourceSongSeek, 25.0f);
  Automate(id::kGlideDuration, 2.0f);
  Automate(id::kGlideMode, 1.0f);
  Automate(id::kSourceSongBpm, 0.3f);
  for (int i = 0; i < 3; ++i) Block();
  EXPECT_EQ(song.keySemitoneOffset.Get(), 3);
  EXPECT_EQ(song.glideDuration.Get(), 2.0);
  EXPECT_EQ(Steps(), steps);
  // Undo takes back the user's own last action, not the host's.
  ASSERT_TRUE(Ok("BPM", "133"));
  EXPECT_EQ(Steps(), steps + 1);
}

class SongConnectionCommands : public SongConnectionTest {};

TEST_F(SongConnectionCommands, NewSamplerIsBroughtToTheSongsState) {
  Prepare(PitchShiftingMethod::RESAMPLER_WITH_KEY_PRECENDENCE, 120.0, true);
  LoadSongAudio(Noise());
  {
    const data::ScopedRecordingPause pause(&model.GetHistory());
    song.keySemitoneOffset.Set(-3);
    song.keyCentOffset.Set(20.0);
    song.bpmMultiplier.Set(1.5);
    song.glideDuration.Set(0.75);
    song.glideMode.Set(audio::GlideMode::SUSTAIN);
  }
  const std::size_t steps = Steps();
  Connect();                  // one block runs everything the construction queued
  EXPECT_EQ(Steps(), steps);  // the derived tempo below is no undo step
  EXPECT_EQ(SongValue(StandardSampleDefinition::START_POSITION), 0.0);
  EXPECT_EQ(SongValue(StandardSampleDefinition::END_POSITION), song.length.Get());
  EXPECT_NEAR(SongValue(StandardSampleDefinition::PITCH_SEMITONE_OFFSET), -2.8, 1e-12);
  EXPECT_EQ(SongValue(StandardSampleDefinition::PLAYBACK_SPEED), 1.5);
  EXPECT_EQ(SongValue(StandardSampleDefinition::PLAYBACK_SPEED), connection->songSpeed.load());
  EXPECT_EQ(SongValue(StandardSampleDefinition::PITCH_SHIFTING_METHOD), 2.0);
  EXPECT_EQ(sampler().glideDuration, 0.75);
  EXPECT_EQ(sampler().glideMode, audio::GlideMode::SUSTAIN);
  // The BPM range of the method, derived from the key.
  EXPECT_DOUBLE_EQ(song.bpm.Get(), 120.0 * std::exp2(-2.8 / 12.0));
  EXPECT_DOUBLE_EQ(song.bpm.GetConstraint()->GetMaximum(), 120.0 * std::exp2(24.5 / 12.0));
}

TEST_F(SongConnectionCommands, AudioCallbacksOfANewControllerWaitForItsEngine) {
  Prepare(PitchShiftingMethod::VORN, 120.0);
  Connect();
  // A second controller for the song, built while the first one's engine still renders.
  SamplerController next(kBuses, distributor, nullptr, MakeBindings());
  SamplerController::SourceSongConnection& nextConnection =
      *next.GetMain().GetSourceSongConnection();

  Automate(id::kSourceSongDetune, 40.0f);
  Automate(id::kGlideDuration, 3.0f);
  RenderBlock();  // the old engine's block runs every audio callback
  EXPECT_EQ(connection->keyCents.load(), 40.0);
  EXPECT_EQ(sampler().glideDuration, 3.0);
  // The new one's handlers did not touch its sampler (its queued commands have not run either).
  EXPECT_EQ(next.GetAudio().GetSampler().glideDuration, 0.0);
  EXPECT_EQ(nextConnection.keyCents.load(), 0.0);

  // Installed: its own blocks run from now on, and its callbacks act.
  next.PrepareToPlay(kBlock, kRate);
  juce::MidiBuffer none;
  distributor.SetCurrentBuffer(&none);
  audio::AudioBuffer output(2 * kBuses, kBlock);
  next.GetNextAudioBlock(audio::AudioBufferView(output));
  distributor.SetCurrentBuffer(nullptr);
  Automate(id::kGlideDuration, 4.0f);
  adapter->GetAudioQueue().Flush();
  EXPECT_EQ(next.GetAudio().GetSampler().glideDuration, 4.0);
}

TEST_F(SongConnectionCommands, HostReportsWaitForRoomInsteadOfGrowingTheQueue) {
  corvane::test::LogCapture log;
  Prepare(PitchShiftingMethod::VORN, 120.0);
  Connect();
  // Many host changes over many blocks without a timer tick: the message queue stays as it is.
  for (int i = 1; i <= 400; ++i) {
    Automate(id::kSourceSongDetune, static_cast<float>(i % 100 - 50));
    Automate(id::kGlideDuration, static_cast<float>(i % 50) / 10.0f);
    RenderBlock();
  }
  EXPECT_EQ(controller->GetMain().GetQueue().GetCapacity(), 256u);
  for (int i = 0; i < 4; ++i) Block();
  EXPECT_EQ(song.keyCentOffset.Get(), 400 % 100 - 50);
  EXPECT_EQ(song.glideDuration.Get(), static_cast<float>(400 % 50) / 10.0f);
  for (const corvane::test::LogLine& line : log.Lines())
    EXPECT_EQ(line.text.find("will be doubled"), std::string::npos) << line.text;
}

}  // namespace
}  // namespace corvane::quillfin::engine::test
