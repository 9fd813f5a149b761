// A pad's slice connection: the nine slice values reaching the pad's slot and its seven host
// parameters, reverse kept in the order of the ends, key shift and stretch coupled under the
// resampling methods, the pad's pitch and speed on top of the song's (heard on a sox tone), and
// host automation applied in its block and written back into the slice without an undo step.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "message_side_fixture.h"
#include "support/tone_measure.h"

namespace corvane::quillfin::engine::test {
namespace {

using P = audio::StandardSampleDefinition;
using X = ExtendedSampleDefinition;

class SliceConnectionTest : public MessageSideTest {
 protected:
  // The slot's value of a standard or extended parameter.
  double Slot(int pad, std::uint32_t parameter) { return SampleValue(pad, parameter); }
  float HostValue(int pad, const char* suffix) {
    return Host(MakePadParameterId(suffix, pad)).Value();
  }
  void SetSongValue(const std::function<void()>& change) {
    const data::ScopedRecordingPause pause(&model.GetHistory());
    change();
  }
};

const double kFilterMiddle = std::sqrt(80.0 * 17000.0);  // the log constraint's middle

TEST_F(SliceConnectionTest, BindingSendsAllNineValuesAndSetsAllSevenHostParametersDefaultsToo) {
  // The host holds other values than the slice's defaults.
  for (const char* suffix : SamplerController::SliceConnection::kHostParameterSuffixes)
    Automate(MakePadParameterId(suffix, 2), 0.9f);
  Lay(2, 1.0, 2.0);
  Build();
  Block();
  EXPECT_EQ(Slot(2, P::PITCH_SEMITONE_OFFSET), 0.0);
  EXPECT_EQ(Slot(2, P::PLAYBACK_SPEED), 1.0);
  EXPECT_EQ(Slot(2, P::START_POSITION), 1.0);
  EXPECT_EQ(Slot(2, P::END_POSITION), 2.0);
  EXPECT_EQ(Slot(2, X::GAIN_LEVEL), 0.0);
  EXPECT_EQ(Slot(2, X::FILTER_FREQUENCY), 1166.19);
  EXPECT_EQ(Slot(2, P::ATTACK), 0.0);
  EXPECT_EQ(Slot(2, P::RELEASE), 0.0);
  EXPECT_EQ(HostValue(2, parameter_id::kKeyShiftSuffix), 0.0f);
  EXPECT_EQ(HostValue(2, parameter_id::kStretchSuffix), 1.0f);
  EXPECT_NEAR(HostValue(2, parameter_id::kFilterSuffix), 0.5f, 1e-5);
  EXPECT_EQ(HostValue(2, parameter_id::kLevelSuffix), 0.0f);
  EXPECT_EQ(HostValue(2, parameter_id::kAttackSuffix), 0.0f);
  EXPECT_EQ(HostValue(2, parameter_id::kReleaseSuffix), 0.0f);
  EXPECT_EQ(HostValue(2, parameter_id::kReverseSuffix), 0.0f);
}

// Each slice value: the slot parameter it sets, with what, and its host parameter.
TEST_F(SliceConnectionTest, EachSliceValueReachesItsSlotParameterAndItsHostParameter) {
  model::Slice& slice = Lay(2, 1.0, 2.0);
  Build();
  struct Row {
    const char* name;
    std::function<void()> change;
    std::uint32_t slotParameter;
    double sent;
    const char* hostSuffix;  // none for the positions
    float hostValue;
  };
  const double filterKnob = slice.filterFrequency.GetConstraint()->Normalise(5000.0);
  const Row rows[] = {
      {"KeySemitoneOffset", [&] { slice.keySemitoneOffset.Set(5.0); }, P::PITCH_SEMITONE_OFFSET,
       5.0, parameter_id::kKeyShiftSuffix, 5.0f},
      {"PlaybackSpeed", [&] { slice.playbackSpeed.Set(1.5); }, P::PLAYBACK_SPEED, 1.5,
       parameter_id::kStretchSuffix, 1.5f},
      {"StartPosition", [&] { slice.startPosition.Set(1.25); }, P::START_POSITION, 1.25, nullptr,
       0},
      {"EndPosition", [&] { slice.endPosition.Set(3.0); }, P::END_POSITION, 3.0, nullptr, 0},
      {"Level", [&] { slice.level.Set(-6.0); }, X::GAIN_LEVEL, -6.0, parameter_id::kLevelSuffix,
       -6.0f},
      {"FilterFrequency", [&] { slice.filterFrequency.Set(5000.0); }, X::FILTER_FREQUENCY, 5000.0,
       parameter_id::kFilterSuffix, static_cast<float>(filterKnob)},
      {"Attack", [&] { slice.attack.Set(0.2); }, P::ATTACK, 0.2, parameter_id::kAttackSuffix, 0.2f},
      {"Release", [&] { slice.release.Set(0.3); }, P::RELEASE, 0.3, parameter_id::kReleaseSuffix,
       0.3f},
      {"Reverse", [&] { slice.reverse.Set(true); }, P::START_POSITION, 3.0,
       parameter_id::kReverseSuffix, 1.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.change();
    Block();
    EXPECT_DOUBLE_EQ(Slot(2, row.slotParameter), row.sent);
    if (row.hostSuffix != nullptr) EXPECT_NEAR(HostValue(2, row.hostSuffix), row.hostValue, 1e-5);
  }
  EXPECT_EQ(Slot(2, P::END_POSITION), 1.25);  // reversed: from the later end back
}

TEST_F(SliceConnectionTest, EqualEndsPlayToTheSongsEndOrReversedToItsStart) {
  SetSongValue([&] { song.length.Set(200.0); });
  model::Slice& slice = Lay(1, 10.0, 10.0);
  Build();
  Block();
  EXPECT_EQ(Slot(1, P::END_POSITION), 200.0);
  slice.reverse.Set(true);
  Block();
  EXPECT_EQ(Slot(1, P::END_POSITION), 0.0);
  EXPECT_EQ(slice.startPosition.Get(), 10.0);
  EXPECT_EQ(slice.endPosition.Get(), 10.0);
}

TEST_F(SliceConnectionTest, ReversingSwapsTheEndsInTheModelOnceAndInTheSamplerInOneBlock) {
  model::Slice& slice = Lay(1, 1.0, 1.4);
  Build();
  Block();
  std::vector<std::string> changes;
  data::DataValue<double>::Handles handles;
  slice.startPosition.AddCallback(
      handles, [&](const double& v) { changes.push_back("start " + std::to_string(v)); }, nullptr);
  slice.endPosition.AddCallback(
      handles, [&](const double& v) { changes.push_back("end " + std::to_string(v)); }, nullptr);
  changes.clear();

  slice.reverse.Set(true);
  EXPECT_EQ(changes, (std::vector<std::string>{"start 1.400000", "end 1.000000"}));
  EXPECT_EQ(Slot(1, P::START_POSITION), 1.0);  // nothing before the block
  Block();
  EXPECT_EQ(Slot(1, P::START_POSITION), 1.4);
  EXPECT_EQ(Slot(1, P::END_POSITION), 1.0);
  EXPECT_EQ(HostValue(1, parameter_id::kReverseSuffix), 1.0f);

  slice.reverse.Set(false);
  Block();
  EXPECT_EQ(slice.startPosition.Get(), 1.0);
  EXPECT_EQ(slice.endPosition.Get(), 1.4);
  EXPECT_EQ(Slot(1, P::START_POSITION), 1.0);
  EXPECT_EQ(Slot(1, P::END_POSITION), 1.4);
  EXPECT_EQ(HostValue(1, parameter_id::kReverseSuffix), 0.0f);
}

TEST_F(SliceConnectionTest, TheHostsReverseSwapsTheSamplerInItsBlockAndTheModelWithoutAnUndoStep) {
  model::Slice& slice = Lay(1, 1.0, 1.4);
  Build();
  Block();
  const std::size_t steps = Steps();
  Automate(MakePadReverseParameterId(1), 0.7f);
  Block();
  EXPECT_EQ(Slot(1, P::START_POSITION), 1.4);
  EXPECT_EQ(Slot(1, P::END_POSITION), 1.0);
  EXPECT_FALSE(slice.reverse.Get());  // the model follows at the tick
  driver->Timer();
  EXPECT_TRUE(slice.reverse.Get());
  EXPECT_EQ(slice.startPosition.Get(), 1.4);
  EXPECT_EQ(slice.endPosition.Get(), 1.0);
  EXPECT_EQ(Steps(), steps);
  Block();  // the model's writes came back under the connection's identity: nothing is resent
  EXPECT_EQ(Slot(1, P::START_POSITION), 1.4);
}

TEST_F(SliceConnectionTest, ResamplingCouplesKeyShiftAndStretchAndVornKeepsThemApart) {
  // The song plays at 1.25: 150 BPM of its 120, not synced.
  SetSongValue([&] {
    song.syncToHost.Set(false);
    song.bpm.Set(150.0);
  });
  model::Slice& slice = Lay(3, 0.5, 1.5);
  Build();
  SongValues().vornActive.store(false);
  slice.keySemitoneOffset.Set(12.0);
  EXPECT_DOUBLE_EQ(slice.playbackSpeed.Get(), 2.0);
  Block();
  EXPECT_DOUBLE_EQ(Slot(3, P::PLAYBACK_SPEED), 2.0 * 1.25);
  slice.playbackSpeed.Set(0.5);
  EXPECT_DOUBLE_EQ(slice.keySemitoneOffset.Get(), -12.0);
  Block();
  EXPECT_DOUBLE_EQ(Slot(3, P::PITCH_SEMITONE_OFFSET), -12.0);

  // The host's key shift couples the same way, in its block.
  Automate(MakePadKeyShiftParameterId(3), 12.0f);
  Block();
  EXPECT_DOUBLE_EQ(Slot(3, P::PITCH_SEMITONE_OFFSET), 12.0);
  EXPECT_DOUBLE_EQ(Slot(3, P::PLAYBACK_SPEED), 2.0 * 1.25);
  driver->Timer();
  EXPECT_DOUBLE_EQ(slice.keySemitoneOffset.Get(), 12.0);
  EXPECT_DOUBLE_EQ(slice.playbackSpeed.Get(), 2.0);

  SongValues().vornActive.store(true);
  slice.keySemitoneOffset.Set(3.0);
  slice.playbackSpeed.Set(1.5);
  EXPECT_DOUBLE_EQ(slice.playbackSpeed.Get(), 1.5);
  EXPECT_DOUBLE_EQ(slice.keySemitoneOffset.Get(), 3.0);
}

TEST_F(SliceConnectionTest, AnUndoReplayDerivesNothing) {
  model::Slice& slice = Lay(3, 0.5, 1.5);
  Build();
  slice.playbackSpeed.Set(1.5);  // set apart, under the phase vocoder
  SongValues().vornActive.store(false);
  slice.keySemitoneOffset.Set(12.0);  // one action: key 12 and the stretch 2 it means
  ASSERT_DOUBLE_EQ(slice.playbackSpeed.Get(), 2.0);
  model.GetHistory().Undo();
  EXPECT_DOUBLE_EQ(slice.keySemitoneOffset.Get(), 0.0);
  EXPECT_DOUBLE_EQ(slice.playbackSpeed.Get(), 1.5);  // a derived stretch would be 1
  model.GetHistory().Redo();
  EXPECT_DOUBLE_EQ(slice.keySemitoneOffset.Get(), 12.0);
  EXPECT_DOUBLE_EQ(slice.playbackSpeed.Get(), 2.0);
}

TEST_F(SliceConnectionTest, ThePadsPitchAndSpeedSitOnTheSongs) {
  SetSongValue([&] {
    song.keySemitoneOffset.Set(2);
    song.keyCentOffset.Set(50.0);
    song.syncToHost.Set(false);
    song.bpm.Set(150.0);  // of its 120: speed 1.25
  });
  model::Slice& slice = Lay(4, 0.5, 1.5);
  slice.keySemitoneOffset.Set(-3.0);
  slice.playbackSpeed.Set(0.8);
  Build();
  Block();
  EXPECT_DOUBLE_EQ(Slot(4, P::PITCH_SEMITONE_OFFSET), -0.5);
  EXPECT_DOUBLE_EQ(Slot(4, P::PLAYBACK_SPEED), 1.0);
}

// A 1 kHz sox tone on a pad 3 semitones down under a song 2 st 50 ct up: 2^(−0.5/12) kHz.
TEST_F(SliceConnectionTest, APadHalfASemitoneDownIsHeardThere) {
  static const std::shared_ptr<audio::AudioCache> tone =
      corvane::test::LoadWavIntoCache(corvane::test::MakeSoxFile(
          SamplerControllerTest::Dir(), "tone1k.wav", "-r 48000 -b 32 -e floating-point -c 2",
          "synth 3 sine 1000 gain -6"));
  SetSongValue([&] {
    song.keySemitoneOffset.Set(2);
    song.keyCentOffset.Set(50.0);
    song.length.Set(3.0);
  });
  Lay(4, 0.25, 2.75).keySemitoneOffset.Set(-3.0);
  controller = std::make_unique<SamplerController>(17, distributor, nullptr, [&] {
    SamplerController::Bindings bindings = MakeBindings();
    bindings.audioCache = tone;
    return bindings;
  }());
  driver =
      std::make_unique<corvane::test::BlockDriver>(*controller, distributor, nullptr, kRate, 34);
  driver->Prepare(512);
  const auto out = driver->Render({corvane::test::NoteOn(0, 40)}, 96000, 512);
  const std::vector<float> window(out[0].begin() + 24000, out[0].begin() + 72000);
  const double hz = corvane::test::PeakFrequency(window, 971.53 / kRate, 10.0 / kRate) * kRate;
  EXPECT_NEAR(hz, 1000.0 * std::exp2(-0.5 / 12.0), 0.1);
  EXPECT_NEAR(hz, 971.53, 0.1);
}

TEST_F(SliceConnectionTest, TheHostsFilterGoesToTheConstraintsHertzOnceAndIntoTheModel) {
  model::Slice& slice = Lay(5, 0.5, 1.5);
  slice.filterFrequency.Set(5000.0);
  Build();
  Block();
  const std::size_t steps = Steps();
  Automate(MakePadFilterParameterId(5), 0.5f);
  Block();
  EXPECT_NEAR(Slot(5, X::FILTER_FREQUENCY), kFilterMiddle, 1e-6 * kFilterMiddle);
  driver->Timer();
  EXPECT_NEAR(slice.filterFrequency.Get(), kFilterMiddle, 1e-6 * kFilterMiddle);
  EXPECT_EQ(Steps(), steps);
  // The model's write does not come back to the host as a change of its own.
  EXPECT_EQ(Host(MakePadFilterParameterId(5)).Notifications(), 1);  // the bind's only
  Automate(MakePadFilterParameterId(5), 0.5f);
  Block();
  driver->Timer();
  EXPECT_EQ(Host(MakePadFilterParameterId(5)).Notifications(), 1);
}

TEST_F(SliceConnectionTest, AutomatingAnEmptyPadChangesNothing) {
  Build();
  Block();
  for (const char* suffix : SamplerController::SliceConnection::kHostParameterSuffixes)
    Automate(MakePadParameterId(suffix, 6), 0.8f);
  Block();
  driver->Timer();
  EXPECT_EQ(sampler().FindSample(6), nullptr);
  EXPECT_EQ(Pad(6).GetSlice(), nullptr);
  EXPECT_EQ(Connection(6).GetKeyShift(), 2147483647.0);
  // A slice laid later starts from its own values, not the host's.
  model::Slice& slice = Lay(6, 0.5, 1.5);
  Block();
  EXPECT_EQ(slice.level.Get(), 0.0);
  EXPECT_EQ(Slot(6, X::GAIN_LEVEL), 0.0);
  EXPECT_EQ(HostValue(6, parameter_id::kLevelSuffix), 0.0f);
}

// Every pad's seven parameters automated in two blocks in a row: more writes than the queue to
// the message thread holds; each slice ends with the host's last values and the queue never grew.
TEST_F(SliceConnectionTest, AFloodOfHostChangesReachesEverySliceWithoutGrowingTheQueue) {
  for (int pad = 0; pad < kPadCount; ++pad) Lay(pad, 0.1 * pad, 0.1 * pad + 0.05);
  Build();
  Block();
  for (float level : {3.0f, -4.0f}) {
    for (int pad = 0; pad < kPadCount; ++pad) {
      Automate(MakePadLevelParameterId(pad), level + 0.1f * static_cast<float>(pad % 10));
      Automate(MakePadAttackParameterId(pad), 0.5f + level / 10);
      Automate(MakePadReleaseParameterId(pad), 1.5f + level / 10);
      Automate(MakePadFilterParameterId(pad), 0.25f + level / 100);
      Automate(MakePadKeyShiftParameterId(pad), level);
      Automate(MakePadStretchParameterId(pad), 2.0f + level / 10);
      Automate(MakePadReverseParameterId(pad), level > 0 ? 1.0f : 0.0f);
    }
    Block();
  }
  for (int i = 0; i < 3; ++i) {
    driver->Timer();
    Block();
  }
  EXPECT_EQ(controller->GetMain().GetQueue().GetCapacity(), 256u);
  for (int pad = 0; pad < kPadCount; ++pad) {
    SCOPED_TRACE(pad);
    const model::Slice& slice = *Pad(pad).GetSlice();
    EXPECT_NEAR(slice.level.Get(), -4.0 + 0.1 * (pad % 10), 1e-5);
    EXPECT_NEAR(slice.attack.Get(), 0.1, 1e-6);
    EXPECT_NEAR(slice.release.Get(), 1.1, 1e-6);
    EXPECT_NEAR(slice.keySemitoneOffset.Get(), -4.0, 1e-6);
    EXPECT_NEAR(slice.playbackSpeed.Get(), 1.6, 1e-6);
    EXPECT_FALSE(slice.reverse.Get());
    EXPECT_LT(slice.startPosition.Get(), slice.endPosition.Get());
  }
  EXPECT_EQ(Steps(), 0u);  // nothing from the host
}

}  // namespace
}  // namespace corvane::quillfin::engine::test
