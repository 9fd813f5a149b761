// The source song's tempo, key and BPM coupling: what a user's change of one value does to the
// others, to slot 32 and to the pads, under the phase vocoder and the resampling methods; the BPM
// range; the loop guard; and what undo replays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "song_connection_fixture.h"
#include "support/log_capture.h"

namespace corvane::quillfin::engine::test {
namespace {

using audio::PitchShiftingMethod;
using Method = PitchShiftingMethod;

// The key shift of a tempo against 120 BPM.
double KeyOf(double bpm) { return 12.0 * std::log2(bpm / 120.0); }

// A number as JSON text that reads back to the same double.
std::string Exact(double value) {
  // "%.17g" writes 17 significant digits, enough for every finite double to survive the trip
  // through text. The longest such result, sign and three-digit exponent included, is 24
  // characters, so 32 leaves room for the terminator.
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

class SongTempoRulesTest : public SongConnectionTest {};

// Each row connects afresh at 120 BPM, changes one value through SetData, and then checks four
// places in turn: the song model, the song's sample values, a filled pad and an empty pad. Under
// VORN tempo and key stay independent; under resampling either one fixes the other.
TEST_F(SongTempoRulesTest, UserChangesCoupleTempoKeyAndSpeedByMethod) {
  LayPadSlice(0, 3.0, 0.5);  // pad 0 has its own key shift and stretch; the others are empty
  // The limits are 24 semitones plus 50 cents either way, the furthest a semitone and cent pair
  // can reach. Around 120 BPM that gives about 494.07 at the top and 29.15 at the bottom.
  const double top = 120.0 * std::exp2(24.5 / 12.0);
  const double bottom = 120.0 * std::exp2(-24.5 / 12.0);
  struct Case {
    const char* name;
    Method method;
    const char* endpoint;  // below "project.sourceSong"
    std::string data;
    double bpm, speed;
    int semitones;
    double cents;
  };
  // Expected keys come from 12 × log2(bpm ÷ 120). 180 BPM gives 7.01955, so 7 semitones and about
  // 1.955 cents; 7.6 goes to the nearer semitone, 8, and leaves −40 cents. The requests for 5000
  // and 1 BPM lie outside the range and must end on its limits, with the key at ±24.5.
  const Case cases[] = {
      {"VORN: tempo alone", Method::VORN, "BPM", "150", 150.0, 1.25, 0, 0.0},
      {"VORN: key alone", Method::VORN, "KeySemitoneOffset", "12", 120.0, 1.0, 12, 0.0},
      {"resampled: key sets the tempo", Method::RESAMPLER_WITH_KEY_PRECENDENCE, "KeySemitoneOffset",
       "12", 240.0, 2.0, 12, 0.0},
      {"resampled: cents set the tempo", Method::RESAMPLER_WITH_KEY_PRECENDENCE, "KeyCentOffset",
       "-50", 120.0 * std::exp2(-0.5 / 12.0), std::exp2(-0.5 / 12.0), 0, -50.0},
      {"resampled: tempo sets the key", Method::RESAMPLER_WITH_KEY_PRECENDENCE, "BPM", "180", 180.0,
       1.5, 7, (KeyOf(180.0) - 7.0) * 100.0},
      {"resampled: 7.6 semitones round up", Method::RESAMPLER_WITH_KEY_PRECENDENCE, "BPM",
       Exact(120.0 * std::exp2(7.6 / 12.0)), 120.0 * std::exp2(7.6 / 12.0), std::exp2(7.6 / 12.0),
       8, -40.0},
      {"resampled: the range's top", Method::RESAMPLER_WITH_KEY_PRECENDENCE, "BPM", "5000", top,
       top / 120.0, 24, 50.0},
      {"resampled: the range's bottom", Method::RESAMPLER_WITH_KEY_PRECENDENCE, "BPM", "1", bottom,
       bottom / 120.0, -24, -50.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one song, so the connection goes first: the resets below must not be answered
    // by the coupling under test.
    Disconnect();
    {
      // Puts back what the previous row left, outside the undo history. Without it the 12
      // semitones of the second row would still be there when the third starts, and an old
      // resampling range would still bind the tempo.
      const data::ScopedRecordingPause pause(&model.GetHistory());
      song.keySemitoneOffset.Set(0);
      song.keyCentOffset.Set(0.0);
      song.bpm.SetConstraint(nullptr);
    }
    Prepare(c.method, 120.0);
    Connect();

    ASSERT_TRUE(SetData("project.sourceSong." + std::string(c.endpoint), c.data).type ==
                data::CommandResponse::SUCCESS);
    // The model's own values are set by the command itself, but the sample values read below are
    // checked only after a block has been processed.
    Block();
    EXPECT_NEAR(song.bpm.Get(), c.bpm, 1e-9);
    EXPECT_NEAR(song.playbackSpeed.Get(), c.speed, 1e-12);
    EXPECT_EQ(song.keySemitoneOffset.Get(), c.semitones);
    EXPECT_NEAR(song.keyCentOffset.Get(), c.cents, 1e-9);
    // The whole shift in semitones, joined again from its two parts: 8 and −40 cents make 7.6. For
    // that row the pad must read 3 + 7.6 = 10.6 semitones, and a speed of 0.5 × 1.5511, about
    // 0.7756.
    const double k = c.semitones + c.cents / 100.0;
    EXPECT_NEAR(SongValue(StandardSampleDefinition::PLAYBACK_SPEED), c.speed, 1e-12);
    EXPECT_NEAR(SongValue(StandardSampleDefinition::PITCH_SEMITONE_OFFSET), k, 1e-9);
    // The pads follow: their own shift plus the song's, their own stretch times the song's speed.
    const audio::Sample& pad = *sampler().FindSample(0);
    EXPECT_NEAR(pad.values[StandardSampleDefinition::PITCH_SEMITONE_OFFSET], 3.0 + k, 1e-9);
    EXPECT_NEAR(pad.values[StandardSampleDefinition::PLAYBACK_SPEED], 0.5 * c.speed, 1e-12);
    // Following the song must not create a sample on a pad that has none.
    EXPECT_EQ(sampler().FindSample(5), nullptr);
  }
}

TEST_F(SongTempoRulesTest, BpmRangeFollowsThePitchMethodAndTellsTheHostAndEditor) {
  corvane::test::LogCapture log;
  Prepare(Method::VORN, 120.0);
  {
    // The key is set before connecting and under VORN, so it waits without effect until the method
    // switch below has to turn it into a tempo.
    const data::ScopedRecordingPause pause(&model.GetHistory());
    song.keySemitoneOffset.Set(12);
  }
  int editorCalls = 0;
  // Added before Connect, so the counter may already have moved by the time the test starts; the
  // later check compares against a count taken after connecting.
  auto handle = song.BpmConstraintChangedCallbacks.Add([&editorCalls] { ++editorCalls; }, nullptr);
  Connect();
  ASSERT_NE(song.bpm.GetConstraint(), nullptr);
  EXPECT_EQ(song.bpm.GetConstraint()->GetMinimum(), 1.0);
  EXPECT_EQ(song.bpm.GetConstraint()->GetMaximum(), 999.0);
  EXPECT_EQ(song.bpm.Get(), 120.0);  // VORN: the key does not move the tempo
  const int calls = editorCalls;

  // Methods travel as a number inside a JSON string, hence the escaped quotes. The waiting 12
  // semitones now double the tempo: 120 × 2^(12 ÷ 12) = 240, which lies inside the new range.
  ASSERT_TRUE(SetData("project.sourceSong.PitchShiftingMethod", "\"2\"").type ==
              data::CommandResponse::SUCCESS);
  Block();
  EXPECT_DOUBLE_EQ(song.bpm.GetConstraint()->GetMinimum(), 120.0 * std::exp2(-24.5 / 12.0));
  EXPECT_DOUBLE_EQ(song.bpm.GetConstraint()->GetMaximum(), 120.0 * std::exp2(24.5 / 12.0));
  EXPECT_DOUBLE_EQ(song.bpm.GetConstraint()->GetOrigin(), 120.0 * std::exp2(-24.5 / 12.0));
  EXPECT_DOUBLE_EQ(song.bpm.Get(), 240.0);  // re-derived from the key
  EXPECT_DOUBLE_EQ(song.playbackSpeed.Get(), 2.0);
  // One switch announces the range once, even though the tempo is derived again in the same step,
  // and that derivation must not trip the loop guard either.
  EXPECT_EQ(editorCalls, calls + 1);
  EXPECT_EQ(log.Count(google::GLOG_ERROR, "Engine"), 0);

  ASSERT_TRUE(SetData("project.sourceSong.PitchShiftingMethod", "\"0\"").type ==
              data::CommandResponse::SUCCESS);
  EXPECT_EQ(song.bpm.GetConstraint()->GetMinimum(), 1.0);
  EXPECT_EQ(song.bpm.GetConstraint()->GetMaximum(), 999.0);

  // Method 1 is not supported: it says so and resamples as method 2 does.
  ASSERT_TRUE(SetData("project.sourceSong.PitchShiftingMethod", "\"1\"").type ==
              data::CommandResponse::SUCCESS);
  EXPECT_TRUE(
      log.Contains(google::GLOG_ERROR, "[Engine] Unsupported pitch shifting method: RESAMPLER"));
  // The fallback is resampling, so VORN must be off and the range is the narrow one again.
  EXPECT_FALSE(connection->vornActive.load());
  EXPECT_DOUBLE_EQ(song.bpm.GetConstraint()->GetMaximum(), 120.0 * std::exp2(24.5 / 12.0));
  Block();
  // The sample keeps the number that was asked for, 1, and not the 2 whose behaviour it borrows.
  EXPECT_EQ(SongValue(StandardSampleDefinition::PITCH_SHIFTING_METHOD), 1.0);
}

TEST_F(SongTempoRulesTest, NestedRangeUpdateIsLoggedAndDropped) {
  corvane::test::LogCapture log;
  Prepare(Method::VORN, 120.0);
  Connect();
  // An editor that switches the method while the range is being announced.
  bool switched = false;
  // Added after Connect, so that the one switch this listener makes is not spent on an
  // announcement made while connecting.
  auto handle = song.BpmConstraintChangedCallbacks.Add(
      [&] {
        // The listener acts once; otherwise every further announcement would set the method again.
        if (switched) return;
        switched = true;
        // Runs inside the SetData below, while the outer range update is still under way. Its VORN
        // range of 1 to 999 must be dropped, so the maximum stays at about 494.07.
        song.pitchShiftingMethod.Set(Method::VORN);
      },
      nullptr);
  ASSERT_TRUE(SetData("project.sourceSong.PitchShiftingMethod", "\"2\"").type ==
              data::CommandResponse::SUCCESS);
  EXPECT_TRUE(
      log.Contains(google::GLOG_ERROR,
                   "[Engine] Current BPM constraint update loop detected. This is not expected."));
  EXPECT_EQ(log.Count(google::GLOG_ERROR, "Engine"), 1);
  // The outer update stands.
  EXPECT_DOUBLE_EQ(song.bpm.GetConstraint()->GetMaximum(), 120.0 * std::exp2(24.5 / 12.0));
}

TEST_F(SongTempoRulesTest, SyncedSpeedIsTheMultiplierWhateverTheTempo) {
  Prepare(Method::VORN, 120.0);
  Connect();
  ASSERT_TRUE(SetData("project.sourceSong.BPM", "150").type == data::CommandResponse::SUCCESS);
  ASSERT_TRUE(SetData("project.sourceSong.SyncToHost", "true").type ==
              data::CommandResponse::SUCCESS);
  ASSERT_TRUE(SetData("project.sourceSong.BpmMultiplier", "2").type ==
              data::CommandResponse::SUCCESS);
  Block();
  // Neither the tempo ratio of 150 ÷ 120 = 1.25 nor its product with the multiplier, 2.5, may
  // appear here.
  EXPECT_EQ(song.playbackSpeed.Get(), 2.0);
  EXPECT_EQ(SongValue(StandardSampleDefinition::PLAYBACK_SPEED), 2.0);
  ASSERT_TRUE(SetData("project.sourceSong.BPM", "90").type == data::CommandResponse::SUCCESS);
  EXPECT_EQ(song.playbackSpeed.Get(), 2.0);
  ASSERT_TRUE(SetData("project.sourceSong.SyncToHost", "false").type ==
              data::CommandResponse::SUCCESS);
  // Leaving sync returns to the ratio, 90 ÷ 120 = 0.75, so the tempo set while synced counts now
  // and the multiplier of 2 no longer does. 0.75 is exact in binary, which allows EXPECT_EQ.
  EXPECT_EQ(song.playbackSpeed.Get(), 0.75);
}

TEST_F(SongTempoRulesTest, UndoingATempoRestoresTheKeyWithoutDerivingIt) {
  Prepare(Method::RESAMPLER_WITH_KEY_PRECENDENCE, 120.0);
  Connect();
  const std::size_t before = Steps();
  ASSERT_TRUE(SetData("project.sourceSong.BPM", "180").type == data::CommandResponse::SUCCESS);
  // Tempo, semitones and cents must form a single step, or one Undo would leave a tempo and key
  // that do not match.
  EXPECT_EQ(Steps(), before + 1);  // the derived key joined the user's action
  EXPECT_EQ(song.keySemitoneOffset.Get(), 7);
  model.GetHistory().Undo();
  // The old values come back exactly as recorded, so these checks need no tolerance.
  EXPECT_EQ(song.bpm.Get(), 120.0);
  EXPECT_EQ(song.keySemitoneOffset.Get(), 0);
  EXPECT_EQ(song.keyCentOffset.Get(), 0.0);
  model.GetHistory().Redo();
  EXPECT_EQ(song.bpm.Get(), 180.0);
  EXPECT_EQ(song.keySemitoneOffset.Get(), 7);
  EXPECT_NEAR(song.keyCentOffset.Get(), (KeyOf(180.0) - 7.0) * 100.0, 1e-9);
  // The replayed values must also reach the song's sample, where the shift is again the full
  // 7.01955 semitones.
  Block();
  EXPECT_NEAR(SongValue(StandardSampleDefinition::PITCH_SEMITONE_OFFSET), KeyOf(180.0), 1e-9);
}

// The original tempo is the divisor of the speed ratio and the centre of the resampling range. At
// zero neither exists, so the range is the wide one even under resampling and the speed stays at
// 1.
TEST_F(SongTempoRulesTest, ZeroOriginalTempoNeverDivides) {
  Prepare(Method::RESAMPLER_WITH_KEY_PRECENDENCE, 0.0);
  Connect();
  EXPECT_EQ(song.bpm.GetConstraint()->GetMaximum(), 999.0);
  ASSERT_TRUE(SetData("project.sourceSong.KeySemitoneOffset", "5").type ==
              data::CommandResponse::SUCCESS);
  EXPECT_EQ(song.playbackSpeed.Get(), 1.0);
  ASSERT_TRUE(SetData("project.sourceSong.BPM", "140").type == data::CommandResponse::SUCCESS);
  EXPECT_EQ(song.playbackSpeed.Get(), 1.0);
  // The 5 semitones set above are overwritten: the new tempo derives its key from the ratio of 1,
  // and log2(1) is 0.
  EXPECT_EQ(song.keySemitoneOffset.Get(), 0);  // ratio 1: no shift
}

TEST(SongKeySplit, SplitsIntoSemitonesAndCentsWithinFifty) {
  struct Case {
    double k;
    int semitones;
    double cents;
  };
  // The cents carry the sign of what rounding left over, so −7.6 becomes −8 and +40, and −0.3
  // becomes 0 and −30. 24.5 could equally be 25 less 50 cents; it must come out as 24 plus 50,
  // which keeps the semitones within ±24, and −24.5 mirrors it.
  const Case cases[] = {{7.0196, 7, 1.96},   {7.6, 8, -40.0}, {-7.6, -8, 40.0}, {24.5, 24, 50.0},
                        {-24.5, -24, -50.0}, {0.0, 0, 0.0},   {-0.3, 0, -30.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    int semitones = 0;
    double cents = 0.0;
    SamplerController::SourceSongConnection::SplitKeyShift(c.k, semitones, cents);
    EXPECT_EQ(semitones, c.semitones);
    EXPECT_NEAR(cents, c.cents, 1e-9);
  }
}

}  // namespace
}  // namespace corvane::quillfin::engine::test
