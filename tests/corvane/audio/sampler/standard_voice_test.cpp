// The standard voice on its own: what each parameter does, pitch, direction and seeking, the ADSR
// envelope and its release rule, the timed fade, the end fade, states, reports and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "corvane/audio/sampler/standard_voice.h"
#include "corvane/log/realtime_log.h"
#include "corvane/platform/denormals.h"
#include "support/log_capture.h"
#include "voice_test_support.h"

namespace corvane::audio {
namespace {

using test::P;
using State = Voice::VoiceImpl::State;
using Envelope = StandardVoice::Envelope;

constexpr double kRate = 48000.0;

class StandardVoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    voice = test::PreparedVoice(kRate, 512);
    voice->listener = &reports;
    sample = test::ConstantSample(96000, kRate);  // 2 s
    sample->id = 7;
    sample->listener = &sampleReports;
  }
  void TearDown() override {
    voice.reset();
    log::DrainRealtimeLog();
  }
  // The envelope's level at every frame, as the left channel divided by its 0.5.
  std::vector<double> Levels(std::uint64_t frames, std::uint64_t block = 512) {
    const test::Rendered out = test::RenderVoice(*voice, frames, block);
    std::vector<double> levels;
    for (float v : out.left) levels.push_back(v / 0.5);
    return levels;
  }
  std::shared_ptr<Sample> Base() const { return sample; }

  platform::DenormalGuard denormals;
  test::VoiceRecorder reports;
  test::SampleRecorder sampleReports;
  std::shared_ptr<AudioCacheSample> sample;
  std::unique_ptr<StandardVoice> voice;
};

// The first frame at which the levels reach `level` (going up) or fall to it (going down).
std::size_t FirstFrame(const std::vector<double>& levels, std::size_t from, double level, bool up) {
  for (std::size_t i = from; i < levels.size(); ++i)
    if (up ? levels[i] >= level : levels[i] <= level) return i;
  return levels.size();
}

// ---- pitch, direction and seeking ----

TEST_F(StandardVoiceTest, PitchIsOffsetPlusBendPlusNotePlusTranspose) {
  struct Case {
    int note;
    double offset;
    double bend;  // the value given; the bend is twice it in semitones
    int transpose;
    double semitones;
  };
  const Case cases[] = {
      {72, 0, 0, 0, 12},
      {60, 0, 0, 0, 0},
      {48, 0, 0, 0, -12},
      {60, 7, 0, 0, 7},
      {60, 0, 1, 0, 2},
      {60, 0, 0, -5, -5},
      {64, 0.5, -0.25, 3, 4 + 0.5 - 0.5 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    sample->values[P::PITCH_SEMITONE_OFFSET] = c.offset;
    sample->values[P::PITCH_SHIFTING_METHOD] = 1;
    voice->SetPitchBend(c.bend);
    voice->SetTranspose(c.transpose);
    voice->Start(Base(), c.note, 1.0);
    // Resampled at the host's rate, the playhead moves by the pitch ratio.
    EXPECT_TRUE(test::PlaysAt(*voice, kRate, std::pow(2.0, c.semitones / 12.0), 9600));
    voice->Stop();
  }
  // Note 72 on a nominal 60 is exactly an octave.
  voice->SetPitchBend(0);
  voice->SetTranspose(0);
  sample->values[P::PITCH_SEMITONE_OFFSET] = 0;
  voice->Start(Base(), 72, 1.0);
  EXPECT_TRUE(test::PlaysAt(*voice, kRate, 2.0, 9600));
  // A change while playing retunes at once.
  voice->SetParameter(P::PITCH_SEMITONE_OFFSET, -12);
  EXPECT_TRUE(test::PlaysAt(*voice, kRate, 1.0, 9600));
}

TEST_F(StandardVoiceTest, EndBeforeStartPlaysBackwardsAtTheSameSpeed) {
  const auto indexed = test::IndexSample(96000, kRate);
  indexed->values[P::START_POSITION] = 1.0;
  indexed->values[P::END_POSITION] = 0.5;
  indexed->values[P::PLAYBACK_SPEED] = 1.0;
  indexed->values[P::PITCH_SHIFTING_METHOD] = 1;
  voice->Start(indexed, 60, 1.0);
  const test::Rendered out = test::RenderVoice(*voice, 30000, 500);
  // Frame 47999 (holding 48000e-5) first, then downwards, frame for frame.
  for (int i : {0, 1, 100, 10000})
    EXPECT_EQ(out.left[i], static_cast<float>((48000 - i) * 1e-5)) << i;
  EXPECT_EQ(voice->GetState(), State::END_WHILE_HELD);
  EXPECT_EQ(voice->GetPlayhead(), 0.5);
  EXPECT_EQ(out.playedFrames, 24000u);

  // Speed 2 backwards: the same direction at twice the rate.
  voice->Stop();
  indexed->values[P::PLAYBACK_SPEED] = 2.0;
  voice->Start(indexed, 60, 1.0);
  EXPECT_EQ(test::RenderVoice(*voice, 30000, 500).playedFrames, 12000u);
}

TEST_F(StandardVoiceTest, SeekBeyondTheEndPositionPlaysToTheSamplesEnd) {
  sample->values[P::END_POSITION] = 1.0;
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  voice->Start(Base(), 60, 1.0);
  voice->SetParameter(P::SEEK_POSITION, 1.5);
  EXPECT_EQ(voice->GetPlayhead(), 1.5);
  const test::Rendered out = test::RenderVoice(*voice, 48000, 512);
  EXPECT_EQ(out.playedFrames, 24064u);  // 24000 frames to the end, in blocks of 512
  EXPECT_EQ(voice->GetPlayhead(), 2.0);
  EXPECT_EQ(voice->GetState(), State::END_WHILE_HELD);

  // A seek before the end position plays to it.
  voice->Stop();
  voice->Start(Base(), 60, 1.0);
  voice->SetParameter(P::SEEK_POSITION, 0.75);
  EXPECT_EQ(test::RenderVoice(*voice, 48000, 100).playedFrames, 12000u);
}

TEST_F(StandardVoiceTest, SeekBackwardsPastTheEndPositionPlaysToTheSamplesStart) {
  sample->values[P::START_POSITION] = 1.5;
  sample->values[P::END_POSITION] = 1.0;
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  voice->Start(Base(), 60, 1.0);
  voice->SetParameter(P::SEEK_POSITION, 0.25);
  // Backwards from 0.25 to the sample's start.
  EXPECT_EQ(test::RenderVoice(*voice, 48000, 1000).playedFrames, 12000u);
  EXPECT_EQ(voice->GetPlayhead(), 0.0);
}

// ---- the parameters ----

TEST_F(StandardVoiceTest, EveryParameterIsStoredAppliedAndReported) {
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  voice->Start(Base(), 60, 1.0);
  reports.reports.clear();
  struct Case {
    std::uint32_t index;
    double value;
    std::function<bool(StandardVoice&)> applied;
  };
  const Case cases[] = {
      {P::MINIMUM_ATTACK, 0.02, [](const StandardVoice&) { return true; }},
      {P::ATTACK, 0.01,
       [](const StandardVoice& v) { return v.GetEnvelope().GetAttackTime() == 0.02; }},
      {P::ATTACK, 0.05,
       [](const StandardVoice& v) { return v.GetEnvelope().GetAttackTime() == 0.05; }},
      {P::MINIMUM_RELEASE, 0.03, [](const StandardVoice&) { return true; }},
      {P::RELEASE, 0.01,
       [](const StandardVoice& v) {
         return v.GetEnvelope().GetReleaseTime() == 0.03 && v.HasRelease();
       }},
      {P::RELEASE, 0.0, [](const StandardVoice& v) { return !v.HasRelease(); }},
      {P::DECAY, 0.25,
       [](const StandardVoice& v) { return v.GetEnvelope().GetDecayTime() == 0.25; }},
      {P::SUSTAIN, 0.5, [](const StandardVoice& v) { return v.GetEnvelope().GetSustain() == 0.5; }},
      {P::START_POSITION, 0.5,
       [](const StandardVoice& v) { return v.GetStartPosition() == 0.5 && !v.IsReverse(); }},
      {P::END_POSITION, 0.25,
       [](const StandardVoice& v) {
         return v.GetEndPosition() == 0.25 && v.IsReverse() &&
                v.GetActiveSource().GetSpeed() == -1.0;
       }},
      {P::END_POSITION, 1.75,
       [](const StandardVoice& v) {
         return !v.IsReverse() && v.GetActiveSource().GetSpeed() == 1.0;
       }},
      {P::PLAYBACK_SPEED, 1.5,
       [](const StandardVoice& v) {
         return v.GetSpeedInEffect() == 1.5 && v.GetActiveSource().GetSpeed() == 1.5;
       }},
      {P::PITCH_SEMITONE_OFFSET, 12,
       [](const StandardVoice& v) { return v.GetActiveSource().GetPitchRatio() == 2.0; }},
      {P::PITCH_SHIFTING_METHOD, 2,
       [](const StandardVoice& v) { return v.HasKeyPrecedence() && v.GetSpeedInEffect() == 1.0; }},
      {P::PITCH_SHIFTING_METHOD, 1,
       [](const StandardVoice& v) { return !v.HasKeyPrecedence() && v.GetSpeedInEffect() == 1.5; }},
      {P::LOOP_START_POSITION, 0.5,
       [](StandardVoice& v) { return v.GetResamplingSource().GetLoopStart() == 24000; }},
      {P::LOOP_END_POSITION, 0.75,
       [](StandardVoice& v) { return v.GetResamplingSource().GetLoopEnd() == 36000; }},
      {P::LOOP_CROSSFADE, 0.01,
       [](StandardVoice& v) { return v.GetResamplingSource().GetCrossfadeLength() == 480; }},
      {P::LOOP_CROSSFADE_TYPE, 1.7,
       [](StandardVoice& v) { return v.GetResamplingSource().GetCrossfadeType() == 1; }},
      {P::FADE_IN, 0.1, [](const StandardVoice& v) { return v.GetTimedFade().fadeIn == 0.1; }},
      {P::FADE_OUT, 0.2, [](const StandardVoice& v) { return v.GetTimedFade().fadeOut == 0.2; }},
      {P::GAIN, 0.5, [](const StandardVoice& v) { return v.GetGain() == 0.5f; }},
      {P::REVERSE, 1, [](const StandardVoice& v) { return !v.IsReverse(); }},
      {P::IGNORE_NOTE_OFF, 0.6, [](const StandardVoice& v) { return v.IgnoresNoteOff(); }},
      {P::IGNORE_NOTE_OFF, 0.5, [](const StandardVoice& v) { return !v.IgnoresNoteOff(); }},
      {P::PLAYHEAD_POSITION, 9, [](const StandardVoice& v) { return v.GetPlayhead() == 0.0; }},
      {P::SAMPLE_ID, 9, [](const StandardVoice&) { return true; }},
      {P::LAST_PLAYING_VOICE_ID, 9, [](const StandardVoice&) { return true; }},
      {P::SEEK_POSITION, 0.6,
       [](const StandardVoice& v) { return v.GetPlayhead() == 0.6 && v.GetEndPosition() == 2.0; }},
      {P::ADSR_ON, 0,
       [](const StandardVoice& v) { return v.GetEnvelope().GetAttackTime() == 0.02; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    reports.reports.clear();
    voice->SetParameter(c.index, c.value);
    EXPECT_EQ(voice->GetParameter(c.index), c.value);
    EXPECT_TRUE(c.applied(*voice));
    ASSERT_FALSE(reports.reports.empty());
    EXPECT_EQ(reports.reports.back().id, 3);
    EXPECT_EQ(reports.reports.back().index, c.index);
    EXPECT_EQ(reports.reports.back().value, c.value);
  }
}

TEST_F(StandardVoiceTest, LoopValuesReachOnlyAResamplingSourceThatHoldsTheSample) {
  // Not playing: the resampling source holds no sample, so the loop stays as it was.
  voice->SetParameter(P::LOOP_START_POSITION, 0.5);
  voice->SetParameter(P::LOOP_END_POSITION, 1.0);
  EXPECT_EQ(voice->GetResamplingSource().GetLoopStart(), -1);
  EXPECT_EQ(voice->GetResamplingSource().GetLoopEnd(), -1);
  // The crossfade type needs no sample.
  voice->SetParameter(P::LOOP_CROSSFADE_TYPE, 1);
  EXPECT_EQ(voice->GetResamplingSource().GetCrossfadeType(), 1);
}

TEST_F(StandardVoiceTest, AStartAppliesEveryStoredParameterButTheVoiceOnlyOnes) {
  sample->values[P::SEEK_POSITION] = 1.5;  // voice only: not applied
  sample->values[P::ADSR_ON] = 0;          // voice only: not applied
  sample->values[P::START_POSITION] = 0.25;
  sample->values[P::GAIN] = 0.5;
  sample->values[P::ATTACK] = 0.1;
  sample->values[P::PLAYBACK_SPEED] = 0.5;
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  voice->Start(Base(), 60, 1.0);
  EXPECT_EQ(voice->GetPlayhead(), 0.25);
  EXPECT_EQ(voice->GetParameter(P::SEEK_POSITION), 0.0);
  EXPECT_EQ(voice->GetParameter(P::ADSR_ON), 1.0);
  EXPECT_EQ(voice->GetParameter(P::SAMPLE_ID), 7.0);
  // Heard: up at gain 0.5 over the 4800 frames of its attack, at half speed from 0.25 on.
  const std::vector<double> levels = Levels(4800, 512);
  EXPECT_NEAR(static_cast<double>(FirstFrame(levels, 0, 0.5 - 1e-6, true)), 4800.0, 2.0);
  EXPECT_LE(*std::max_element(levels.begin(), levels.end()), 0.5);
  EXPECT_NEAR(voice->GetPlayhead(), 0.25 + 0.05, 1.0 / kRate);
  EXPECT_TRUE(test::PlaysAt(*voice, kRate, 0.5));
}

TEST_F(StandardVoiceTest, VelocityGainIsTheSquareOverTheDivisor) {
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  sample->velocityDivisor = 0.5;
  voice->Start(Base(), 60, 0.5);
  const test::Rendered out = test::RenderVoice(*voice, 2000, 512);
  EXPECT_EQ(out.left[1000], 0.25f);
  EXPECT_EQ(out.right[1000], -0.125f);
  voice->Stop();
  sample->velocityDivisor = 0.0;
  voice->Start(Base(), 60, 0.1);
  // Without a divisor the velocity leaves the level alone.
  const test::Rendered full = test::RenderVoice(*voice, 2000, 512);
  EXPECT_EQ(full.left[1000], 0.5f);
  // Gain 0 writes zeros.
  voice->SetParameter(P::GAIN, 0.0);
  const test::Rendered silent = test::RenderVoice(*voice, 512, 512);
  EXPECT_EQ(silent.left[100], 0.0f);
}

// ---- the envelope ----

TEST_F(StandardVoiceTest, AttackDecayAndReleaseTakeTheirTimesWithinAFrame) {
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  sample->values[P::ATTACK] = 0.01;  // 480 frames
  sample->values[P::DECAY] = 0.02;   // 960 frames from 1 to 0
  sample->values[P::SUSTAIN] = 0.0;
  voice->Start(Base(), 60, 1.0);
  std::vector<double> levels = Levels(4000, 64);
  // Frame k has been stepped k + 1 times.
  const std::size_t top = FirstFrame(levels, 0, 1.0, true);
  EXPECT_NEAR(static_cast<double>(top + 1), 480.0, 1.0);
  const std::size_t bottom = FirstFrame(levels, top, 0.0, false);
  EXPECT_NEAR(static_cast<double>(bottom - top), 960.0, 1.0);
  // The decay held at a sustain level above 0 reaches it sooner, at the model's frame.
  voice->Stop();
  sample->values[P::SUSTAIN] = 0.5;
  voice->Start(Base(), 60, 1.0);
  levels = Levels(4000, 64);
  const std::size_t decayStart = FirstFrame(levels, 0, 1.0, true);
  const std::size_t sustained = FirstFrame(levels, decayStart, 0.5, false);
  const double r = 0.0001;
  const double model = 0.02 * kRate * std::log((1.0 - 0.5 + r) / r) / std::log((1.0 + r) / r);
  EXPECT_NEAR(static_cast<double>(sustained - decayStart), model, 1.0);
  EXPECT_EQ(levels[3999], 0.5);

  // A release of 0.2 s from full level ends in 9600 frames; the voice is then finished.
  voice->Stop();
  sample->values[P::ATTACK] = 0.0;
  sample->values[P::DECAY] = 0.0;
  sample->values[P::SUSTAIN] = 1.0;
  sample->values[P::RELEASE] = 0.2;
  voice->Start(Base(), 60, 1.0);
  (void)Levels(512, 512);
  voice->Release(1.0);
  levels = Levels(20000, 256);
  const std::size_t zero = FirstFrame(levels, 0, 0.0, false);
  EXPECT_NEAR(static_cast<double>(zero + 1), 9600.0, 1.0);
  EXPECT_GT(levels[4800], 0.0);
  EXPECT_EQ(voice->GetState(), State::FINISHED);
}

TEST_F(StandardVoiceTest, ReleaseRatioIsExponentialFrom100MsAndNearlyLinearBelow) {
  struct Case {
    double minimum;
    double release;
    double ratio;
  };
  const Case cases[] = {
      {0.0, 0.05, 0.1},                             // 100 · (1e-6)^0.5
      {0.0, 0.1, 100.0 * 1e-6},                     // at 100 ms the two rules meet
      {0.0, 0.2, 0.0001},       {0.0, 0.0, 100.0},  // the minimum release is linear
      {0.02, 0.02, 100.0},      {0.02, 0.06, 100.0 * std::pow(1e-6, 0.5)},
      {0.1, 0.05, 0.0001},  // mend: exactly 0.1 s minimum is exponential, not 0/0
      {0.1, 0.1, 0.0001},       {0.25, 0.0, 0.0001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.minimum << " " << c.release);
    voice->SetParameter(P::MINIMUM_RELEASE, c.minimum);
    voice->SetParameter(P::RELEASE, c.release);
    EXPECT_NEAR(voice->GetEnvelope().GetReleaseRatio(), c.ratio, c.ratio * 1e-12);
    EXPECT_EQ(voice->GetEnvelope().GetReleaseTime(), std::max(c.minimum, c.release));
    EXPECT_TRUE(std::isfinite(voice->GetEnvelope().GetReleaseCoefficient()));
  }
}

TEST_F(StandardVoiceTest, AMinimumReleaseOfExactlyATenthOfASecondStillReleases) {
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  sample->values[P::MINIMUM_RELEASE] = 0.1;
  sample->values[P::RELEASE] = 0.05;
  voice->Start(Base(), 60, 1.0);
  (void)Levels(512);
  voice->Release(1.0);
  const std::vector<double> levels = Levels(10000, 500);
  for (double l : levels) ASSERT_FALSE(std::isnan(l));
  EXPECT_NEAR(static_cast<double>(FirstFrame(levels, 0, 0.0, false) + 1), 4800.0, 1.0);
  EXPECT_EQ(voice->GetState(), State::FINISHED);
}

TEST_F(StandardVoiceTest, AOneShotWithAReleaseReleasesRightAfterItsAttack) {
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  sample->values[P::IGNORE_NOTE_OFF] = 1;
  sample->values[P::ATTACK] = 0.01;
  sample->values[P::RELEASE] = 0.2;
  voice->Start(Base(), 60, 1.0);
  const std::vector<double> levels = Levels(20000, 512);
  const std::size_t top = FirstFrame(levels, 0, 1.0, true);
  EXPECT_NEAR(static_cast<double>(FirstFrame(levels, top, 0.0, false) - top), 9600.0, 1.0);
  EXPECT_EQ(voice->GetState(), State::FINISHED);
}

TEST_F(StandardVoiceTest, AdsrOffWithIgnoreNoteOffHoldsFullLevelAndFinishesAtTheEnd) {
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  sample->values[P::IGNORE_NOTE_OFF] = 1;
  sample->values[P::ATTACK] = 0.5;
  sample->values[P::END_POSITION] = 0.5;
  voice->Start(Base(), 60, 1.0);
  std::vector<double> levels = Levels(512);
  EXPECT_LT(levels[511], 0.5);
  voice->SetParameter(P::ADSR_ON, 0);
  levels = Levels(48000, 512);
  EXPECT_EQ(levels[0], 1.0);
  EXPECT_EQ(levels[20000], 1.0);
  EXPECT_EQ(voice->GetState(), State::FINISHED);
  EXPECT_EQ(voice->GetPlayhead(), 0.5);
  // The next start applies the sample's attack again.
  voice->Stop();
  voice->Start(Base(), 60, 1.0);
  levels = Levels(24000, 512);
  EXPECT_LT(levels[511], 0.5);
  EXPECT_NEAR(static_cast<double>(FirstFrame(levels, 0, 1.0 - 1e-6, true)), 24000.0, 2.0);
}

TEST_F(StandardVoiceTest, AdsrOffWithoutIgnoreNoteOffReleasesInAFrame) {
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  sample->values[P::RELEASE] = 1.0;
  voice->Start(Base(), 60, 1.0);
  voice->SetParameter(P::ADSR_ON, 0);
  (void)Levels(512);
  voice->Release(1.0);
  const std::vector<double> levels = Levels(512, 512);
  EXPECT_LE(levels[1], 0.0);
  EXPECT_EQ(voice->GetState(), State::FINISHED);
}

// ---- the timed fade of a timed start ----

TEST_F(StandardVoiceTest, TimedStartFadesInHoldsAndFadesOutOverItsDuration) {
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  sample->values[P::FADE_IN] = 0.01;   // 480 frames
  sample->values[P::FADE_OUT] = 0.02;  // 960 frames
  voice->StartAt(Base(), 60, 0, 4800, 0, 0);
  EXPECT_EQ(voice->GetState(), State::PLAYING);
  const test::Rendered out = test::RenderVoice(*voice, 8000, 256);
  for (int p = 0; p < 4800; ++p) {
    double gain = 1.0;
    if (p < 480)
      gain = p / 480.0;
    else if (p >= 3840)
      gain = (3840 + 960 - 1 - p) / 960.0;
    ASSERT_EQ(out.left[p], static_cast<float>(0.5 * gain)) << p;
  }
  for (int p = 4800; p < 4864; ++p) ASSERT_EQ(out.left[p], 0.0f) << p;
  // The block holding the duration's end is the last one.
  EXPECT_EQ(out.playedFrames, 4864u);
  EXPECT_EQ(voice->GetState(), State::END_WHILE_HELD);
  EXPECT_DOUBLE_EQ(voice->GetPlayhead(), 0.1);
}

TEST_F(StandardVoiceTest, TimedStartWithAnOffsetJoinsLateWithAShortFadeIn) {
  const auto indexed = test::IndexSample(96000, kRate);
  indexed->values[P::PITCH_SHIFTING_METHOD] = 1;
  indexed->values[P::START_POSITION] = 0.5;
  voice->StartAt(indexed, 60, 0, 9600, 0, 2400);
  EXPECT_DOUBLE_EQ(voice->GetPlayhead(), 0.55);
  const test::Rendered out = test::RenderVoice(*voice, 9600, 64);
  // The first frame is frame 26400 under the ramp's 0, then the ramp rises over 144 frames.
  EXPECT_EQ(out.left[0], 0.0f);
  EXPECT_NEAR(out.left[200], 26601e-5, 1e-6);
  EXPECT_EQ(out.playedFrames, 7232u);  // 7200 frames left of the duration
}

// ---- the end fade and the states ----

TEST_F(StandardVoiceTest, EndFadeReachesZeroExactlyAtTheEndPositionWhateverTheBlocks) {
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  sample->values[P::END_POSITION] = 1.0;  // frame 48000
  std::vector<float> first;
  for (std::uint64_t block : {512u, 64u, 7u, 1u, 100u, 37u}) {
    SCOPED_TRACE(block);
    voice->Start(Base(), 60, 1.0);
    const test::Rendered out = test::RenderVoice(*voice, 50000, block);
    // Untouched until 3 ms (144 frames) before the end, then one line down to 0 at its last frame.
    EXPECT_EQ(out.left[47855], 0.5f);
    for (int i = 47856; i < 48000; ++i)
      ASSERT_NEAR(out.left[i], 0.5 * (47999 - i) / 143.0, 1e-6) << i;
    EXPECT_EQ(out.left[47999], 0.0f);
    for (int i = 48000; i < 50000; ++i) ASSERT_EQ(out.left[i], 0.0f) << i;
    EXPECT_EQ(voice->GetState(), State::END_WHILE_HELD);
    // Bit for bit the same output whatever the host's blocks.
    if (first.empty()) first = out.left;
    for (int i = 0; i < 50000; ++i) ASSERT_EQ(out.left[i], first[i]) << i;
    voice->Stop();
  }
}

TEST_F(StandardVoiceTest, PitchedEndFadesAreTheSameWhateverTheBlocks) {
  sample->values[P::END_POSITION] = 1.0;
  sample->values[P::PITCH_SEMITONE_OFFSET] = 3.0;
  for (double method : {1.0, 0.0}) {
    SCOPED_TRACE(method);
    sample->values[P::PITCH_SHIFTING_METHOD] = method;
    std::vector<float> first;
    for (std::uint64_t block : {512u, 64u, 7u, 1u}) {
      SCOPED_TRACE(block);
      voice->Start(Base(), 60, 1.0);
      const test::Rendered out = test::RenderVoice(*voice, 50000, block);
      if (method == 1.0) {
        // 48000 sample frames at 2^(3/12) end after 40363.6 output frames, faded to 0 there.
        EXPECT_EQ(out.left[40219], 0.5f);
        EXPECT_LT(out.left[40221], 0.5f);
        EXPECT_NEAR(out.left[40362], 0.0f, 1e-6f);
        EXPECT_EQ(out.left[40364], 0.0f);
      }
      if (first.empty()) first = out.left;
      for (int i = 0; i < 50000; ++i) ASSERT_EQ(out.left[i], first[i]) << i;
      voice->Stop();
    }
  }
}

TEST_F(StandardVoiceTest, StatesMoveAtTheBlockEndAndAreReported) {
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  sample->values[P::END_POSITION] = 0.01;  // 480 frames
  EXPECT_EQ(voice->GetState(), State::IDLE);
  voice->Start(Base(), 60, 1.0);
  EXPECT_EQ(voice->GetState(), State::PLAYING);
  // The voice id reported as the sample's last playing voice; the sample id to the voice listener.
  EXPECT_EQ(sample->values[P::LAST_PLAYING_VOICE_ID], 3.0);
  ASSERT_FALSE(sampleReports.reports.empty());
  EXPECT_EQ(sampleReports.reports.back().id, 7);
  EXPECT_EQ(sampleReports.reports.back().index, 24u);
  EXPECT_EQ(sampleReports.reports.back().value, 3.0);
  EXPECT_EQ(reports.Of(P::SAMPLE_ID).back(), 7.0);

  reports.reports.clear();
  (void)test::RenderVoice(*voice, 400, 400);
  EXPECT_EQ(voice->GetState(), State::PLAYING);
  EXPECT_EQ(reports.Of(P::PLAYHEAD_POSITION), std::vector<double>{400 / kRate});
  (void)test::RenderVoice(*voice, 400, 400);  // the end is inside this block
  EXPECT_EQ(voice->GetState(), State::END_WHILE_HELD);
  EXPECT_EQ(reports.Of(P::PLAYHEAD_POSITION).back(), 0.01);
  EXPECT_EQ(sample->values[P::LAST_PLAYING_VOICE_ID], -1.0);
  EXPECT_EQ(sampleReports.reports.back().value, -1.0);
  // In state 2 a render writes silence.
  AudioBuffer buffer(2, 64);
  AudioBufferView view(buffer);
  buffer.GetChannel(0)[0] = 1.0f;
  voice->Render(view);
  EXPECT_EQ(buffer.GetChannel(0)[0], 0.0f);

  reports.reports.clear();
  voice->Stop();
  EXPECT_EQ(voice->GetState(), State::IDLE);
  EXPECT_EQ(voice->GetSample(), nullptr);
  EXPECT_EQ(reports.Of(P::SAMPLE_ID), std::vector<double>{-1.0});
  EXPECT_EQ(reports.Of(P::GAIN), std::vector<double>{1.0});

  // With note-offs ignored the end finishes the voice.
  sample->values[P::IGNORE_NOTE_OFF] = 1;
  voice->Start(Base(), 60, 1.0);
  (void)test::RenderVoice(*voice, 800, 800);
  EXPECT_EQ(voice->GetState(), State::FINISHED);
}

TEST_F(StandardVoiceTest, RefusalsAreLoggedAndChangeNothing) {
  corvane::test::LogCapture capture;
  class OtherSample : public Sample {
   public:
    OtherSample() : Sample(GetDefaultSampleDefinition()) {}
    std::int64_t GetNumFrames() const override { return 100; }
    double GetSampleRate() const override { return kRate; }
    double GetDuration() const override { return 100 / kRate; }
  };
  voice->Start(std::make_shared<OtherSample>(), 60, 1.0);
  voice->Start(nullptr, 60, 1.0);
  EXPECT_EQ(voice->GetState(), State::IDLE);
  voice->Release(1.0);
  voice->Stop();
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  voice->Start(Base(), 60, 1.0);
  voice->Start(Base(), 64, 1.0);
  voice->SetParameter(P::PITCH_SHIFTING_METHOD, 3);
  voice->SetParameter(25, 1.0);
  // Still note 60 (64 would play at 1.26), still resampled (the phase vocoder would keep the
  // playhead at the speed whatever the pitch).
  EXPECT_TRUE(test::PlaysAt(*voice, kRate, 1.0));
  voice->SetParameter(P::PITCH_SEMITONE_OFFSET, 12);
  EXPECT_TRUE(test::PlaysAt(*voice, kRate, 2.0));
  log::DrainRealtimeLog();
  const auto has = [&](const std::string& text) {
    return capture.Contains(google::GLOG_ERROR, "[Engine] " + text);
  };
  EXPECT_EQ(capture.Count(google::GLOG_ERROR, "Engine"), 7);
  EXPECT_TRUE(has("Valid AudioCacheSample required to play a note."));
  EXPECT_TRUE(
      has("The Voice 3 has already been stopped.  Don't try and release Voices that have "
          "already stopped!"));
  EXPECT_TRUE(
      has("The Voice 3 has already been stopped.  Don't try and stop Voices that have "
          "already stopped!"));
  EXPECT_TRUE(
      has("You are already playing Voice 3. Be sure to stop a Voice before trying to use "
          "it again."));
  EXPECT_TRUE(has("Unsupported pitch shifting method: 3"));
  EXPECT_TRUE(
      has("Invalid parameter index 25 or you forgot to setup the Voice 3 to accept the "
          "correct number of parameters."));
}

// ---- glide on one voice ----

TEST_F(StandardVoiceTest, AGlideIsTheSameWhateverTheBlocks) {
  // At 44.1 kHz a step is 44.1 frames: the fraction carried from step to step must not follow
  // the blocks either.
  const auto tone = test::ToneSample(44100, 44100.0, 1000.0);
  tone->values[P::PITCH_SHIFTING_METHOD] = 1;
  std::vector<float> first;
  for (std::uint64_t block : {512u, 64u, 7u, 1u}) {
    SCOPED_TRACE(block);
    auto gliding = test::PreparedVoice(44100.0, 512);
    gliding->Start(tone, 60, 1.0);
    gliding->GlideFrom(*gliding, 67, 0.0503);
    const test::Rendered out = test::RenderVoice(*gliding, 4410, block);
    EXPECT_FALSE(gliding->IsGliding());
    if (first.empty()) first = out.left;
    for (std::size_t i = 0; i < first.size(); ++i) ASSERT_EQ(out.left[i], first[i]) << i;
  }
}

TEST_F(StandardVoiceTest, GlideStepsEveryMillisecondAndAShortOneLandsAtOnce) {
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  voice->Start(Base(), 60, 1.0);
  voice->GlideFrom(*voice, 64, 0.2);
  EXPECT_EQ(voice->GetNote(), 64);
  EXPECT_EQ(voice->GetGlideOffset(), -4.0);
  EXPECT_EQ(voice->GetActiveSource().GetPitchRatio(), 1.0);
  (void)test::RenderVoice(*voice, 47, 47);
  EXPECT_EQ(voice->GetGlideOffset(), -4.0);  // the first step comes after 1 ms
  (void)test::RenderVoice(*voice, 1, 1);
  EXPECT_DOUBLE_EQ(voice->GetGlideOffset(), -4.0 + 4.0 / 200.0);
  (void)test::RenderVoice(*voice, 4800 - 48, 512);
  EXPECT_DOUBLE_EQ(voice->GetGlideOffset(), -2.0);
  (void)test::RenderVoice(*voice, 4800, 333);
  EXPECT_EQ(voice->GetGlideOffset(), 0.0);
  EXPECT_FALSE(voice->IsGliding());
  EXPECT_DOUBLE_EQ(voice->GetActiveSource().GetPitchRatio(), std::pow(2.0, 4.0 / 12.0));

  // Shorter than one frame: at the target at once, not left at the old pitch.
  voice->GlideFrom(*voice, 67, 1e-6);
  EXPECT_EQ(voice->GetGlideOffset(), 0.0);
  EXPECT_FALSE(voice->IsGliding());
  EXPECT_DOUBLE_EQ(voice->GetActiveSource().GetPitchRatio(), std::pow(2.0, 7.0 / 12.0));
}

}  // namespace
}  // namespace corvane::audio
