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

constexpr double kRate = 48000.0;

// The envelope's level at every frame, as the left channel of the constant sample divided by its
// 0.5.
std::vector<double> LevelsOf(StandardVoice& v, std::uint64_t frames, std::uint64_t block = 512) {
  const test::Rendered out = test::RenderVoice(v, frames, block);
  std::vector<double> levels;
  for (float value : out.left) levels.push_back(value / 0.5);
  return levels;
}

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
  std::vector<double> Levels(std::uint64_t frames, std::uint64_t block = 512) {
    return LevelsOf(*voice, frames, block);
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

// How a parameter case starts its voice: on the constant sample, on the index sample, or a timed
// start of 1 s on the constant sample.
enum class Play { CONSTANT, INDEX, TIMED };

using Values = std::vector<std::pair<std::uint32_t, double>>;

// Frames from a start at full level until the envelope reaches it.
double AttackFrames(StandardVoice& v) {
  const std::vector<double> levels = LevelsOf(v, 4000, 64);
  return static_cast<double>(FirstFrame(levels, 0, 1.0, true) + 1);
}

// Frames of a release from full level: the voice is then finished.
double ReleaseFrames(StandardVoice& v) {
  (void)LevelsOf(v, 64, 64);
  v.Release(1.0);
  const std::vector<double> levels = LevelsOf(v, 20000, 256);
  EXPECT_EQ(v.GetState(), State::FINISHED);
  return static_cast<double>(FirstFrame(levels, 0, 0.0, false) + 1);
}

// The voice plays `frames` frames (in blocks of 480) and waits at its end position `seconds`.
void PlaysTo(StandardVoice& v, double seconds, std::uint64_t frames) {
  EXPECT_EQ(test::RenderVoice(v, frames + 4800, 480).playedFrames, frames);
  EXPECT_EQ(v.GetPlayhead(), seconds);
  EXPECT_EQ(v.GetState(), State::END_WHILE_HELD);
}

// The index sample's value at frame x.
double IndexValue(std::int64_t x) { return static_cast<double>(x + 1) * 1e-5; }

// What the index sample plays read directly from frame `from` on, looping [start, end): the last
// `fade` frames before the end fade into those before the start (type 0 equal power, 1 linear).
std::vector<double> LoopedIndex(std::int64_t from, std::size_t frames, std::int64_t start,
                                std::int64_t end, std::int64_t fade, int type) {
  const double halfPi = std::acos(-1.0) / 2.0;
  std::vector<double> out;
  for (std::int64_t x = from; out.size() < frames; ++x) {
    if (end > start && x >= end) x = start + (x - end);
    double value = IndexValue(x);
    if (fade > 0 && x >= end - fade) {
      const double k =
          fade > 1 ? 1.0 - static_cast<double>(x - (end - fade)) / static_cast<double>(fade - 1)
                   : 0.0;
      const double in = type == 0 ? std::cos(k * halfPi) : 1.0 - k;
      const double kept = type == 0 ? std::sin(k * halfPi) : k;
      value = in * IndexValue(x - (end - start)) + kept * value;
    }
    out.push_back(value);
  }
  return out;
}

void PlaysLooped(StandardVoice& v, std::int64_t from, std::int64_t start, std::int64_t end,
                 std::int64_t fade, int type, std::size_t frames) {
  const test::Rendered out = test::RenderVoice(v, frames, 512);
  const std::vector<double> expected = LoopedIndex(from, frames, start, end, fade, type);
  for (std::size_t i = 0; i < frames; ++i) ASSERT_NEAR(out.left[i], expected[i], 1e-6) << i;
}

TEST_F(StandardVoiceTest, EveryParameterIsStoredReportedAndHeard) {
  struct Case {
    const char* name;
    Values sampleValues;  // the sample's, before the start
    std::uint32_t index;
    double value;
    // What the voice then plays; none for the values that are only stored.
    std::function<void(StandardVoice&)> heard;
    Play play = Play::CONSTANT;
    Values before = {};  // the voice's, after the start
  };
  using Heard = std::function<void(StandardVoice&)>;
  const auto attack = [](double frames) -> Heard {
    return [=](StandardVoice& v) { EXPECT_NEAR(AttackFrames(v), frames, 1.0); };
  };
  const auto release = [](double frames) -> Heard {
    return [=](StandardVoice& v) { EXPECT_NEAR(ReleaseFrames(v), frames, 1.0); };
  };
  const auto playsTo = [](double seconds, std::uint64_t frames) -> Heard {
    return [=](StandardVoice& v) { PlaysTo(v, seconds, frames); };
  };
  const auto playsAt = [](double rate) -> Heard {
    return [=](StandardVoice& v) { EXPECT_TRUE(test::PlaysAt(v, kRate, rate, 9600)); };
  };
  const auto level = [](double level) -> Heard {
    return [=](StandardVoice& v) { EXPECT_EQ(LevelsOf(v, 512, 512)[511], level); };
  };
  const auto loop = [](std::int64_t fade, int type) -> Heard {
    return [=](StandardVoice& v) { PlaysLooped(v, 0, 24000, 36000, fade, type, 38000); };
  };
  const auto ends = [](int state) -> Heard {
    return [=](StandardVoice& v) {
      (void)test::RenderVoice(v, 1024, 512);
      EXPECT_EQ(v.GetState(), state);
    };
  };
  const Heard decay = [](StandardVoice& v) {
    const std::vector<double> levels = LevelsOf(v, 13000, 512);
    const std::size_t top = FirstFrame(levels, 0, 1.0, true);
    EXPECT_NEAR(static_cast<double>(FirstFrame(levels, top, 0.0, false) - top), 12000.0, 1.0);
  };
  const Heard fadeIn = [](StandardVoice& v) {
    const test::Rendered out = test::RenderVoice(v, 4801, 512);
    for (int p = 0; p <= 4800; ++p)
      ASSERT_EQ(out.left[p], static_cast<float>(0.5 * (p / 4800.0))) << p;
  };
  const Heard fadeOut = [](StandardVoice& v) {
    const test::Rendered out = test::RenderVoice(v, 48000, 512);
    EXPECT_EQ(out.left[38399], 0.5f);
    for (int p = 38400; p < 48000; ++p)
      ASSERT_EQ(out.left[p], static_cast<float>(0.5 * (47999 - p) / 9600.0)) << p;
  };
  const Heard stays = [](StandardVoice& v) {
    EXPECT_EQ(v.GetPlayhead(), 0.0);
    EXPECT_TRUE(test::PlaysAt(v, kRate, 1.0, 9600));
  };
  const Heard seek = [](StandardVoice& v) {
    EXPECT_EQ(v.GetPlayhead(), 0.6);
    PlaysTo(v, 2.0, 67200);  // to the sample's end, not the voice's
  };
  const Heard adsrOff = [](StandardVoice& v) {
    EXPECT_NEAR(AttackFrames(v), 960.0, 1.0);  // the minimum attack
    EXPECT_EQ(ReleaseFrames(v), 1.0);          // and no release
  };
  const Values loopPoints = {{P::LOOP_START_POSITION, 0.5}, {P::LOOP_END_POSITION, 0.75}};
  const Values crossfaded = {
      {P::LOOP_START_POSITION, 0.5}, {P::LOOP_END_POSITION, 0.75}, {P::LOOP_CROSSFADE, 0.01}};
  const Case cases[] = {
      {"minimum attack", {}, P::MINIMUM_ATTACK, 0.02, nullptr},
      {"attack below it", {{P::MINIMUM_ATTACK, 0.02}}, P::ATTACK, 0.01, attack(960)},
      {"attack", {{P::MINIMUM_ATTACK, 0.02}}, P::ATTACK, 0.05, attack(2400)},
      {"minimum release", {}, P::MINIMUM_RELEASE, 0.03, nullptr},
      {"release below it", {{P::MINIMUM_RELEASE, 0.03}}, P::RELEASE, 0.01, release(1440)},
      {"no release", {{P::RELEASE, 0.5}}, P::RELEASE, 0.0, release(1)},
      {"decay", {{P::SUSTAIN, 0.0}}, P::DECAY, 0.25, decay},
      {"sustain", {}, P::SUSTAIN, 0.5, level(0.5)},
      // Forwards, and backwards from a start past the end: at the end already.
      {"start", {{P::END_POSITION, 1.0}}, P::START_POSITION, 0.5, playsTo(1.0, 48000)},
      {"start past the end", {{P::END_POSITION, 1.0}}, P::START_POSITION, 1.5, playsTo(1.0, 480)},
      // Backwards from 0.5, then forwards again.
      {"end", {{P::START_POSITION, 0.5}}, P::END_POSITION, 0.25, playsTo(0.25, 12000)},
      {"end past the start",
       {{P::START_POSITION, 0.5}, {P::END_POSITION, 0.25}},
       P::END_POSITION,
       1.75,
       playsTo(1.75, 60000)},
      {"speed", {}, P::PLAYBACK_SPEED, 1.5, playsAt(1.5)},
      {"pitch", {}, P::PITCH_SEMITONE_OFFSET, 12, playsAt(2.0)},
      // Key precedence holds the speed at 1; resampling without it plays at the speed again.
      {"key precedence", {{P::PLAYBACK_SPEED, 1.5}}, P::PITCH_SHIFTING_METHOD, 2, playsAt(1.0)},
      {"resampling",
       {{P::PLAYBACK_SPEED, 1.5}, {P::PITCH_SHIFTING_METHOD, 2}},
       P::PITCH_SHIFTING_METHOD,
       1,
       playsAt(1.5)},
      {"loop start",
       {{P::LOOP_END_POSITION, 0.75}},
       P::LOOP_START_POSITION,
       0.5,
       loop(0, 0),
       Play::INDEX},
      {"loop end",
       {{P::LOOP_START_POSITION, 0.5}},
       P::LOOP_END_POSITION,
       0.75,
       loop(0, 0),
       Play::INDEX},
      {"loop crossfade", loopPoints, P::LOOP_CROSSFADE, 0.01, loop(480, 0), Play::INDEX},
      {"crossfade type, truncated", crossfaded, P::LOOP_CROSSFADE_TYPE, 1.7, loop(480, 1),
       Play::INDEX},
      {"fade-in", {}, P::FADE_IN, 0.1, fadeIn, Play::TIMED},
      {"fade-out", {}, P::FADE_OUT, 0.2, fadeOut, Play::TIMED},
      {"gain", {}, P::GAIN, 0.5, level(0.5)},
      // The direction follows the start and end positions.
      {"reverse", {}, P::REVERSE, 1, playsAt(1.0)},
      // Ignoring note-offs, the end finishes the voice; else it waits there.
      {"ignore note-off",
       {{P::END_POSITION, 0.01}},
       P::IGNORE_NOTE_OFF,
       0.6,
       ends(State::FINISHED)},
      {"heed note-off",
       {{P::END_POSITION, 0.01}, {P::IGNORE_NOTE_OFF, 1}},
       P::IGNORE_NOTE_OFF,
       0.5,
       ends(State::END_WHILE_HELD)},
      {"playhead report", {}, P::PLAYHEAD_POSITION, 9, stays},
      {"sample id", {}, P::SAMPLE_ID, 9, nullptr},
      {"last playing voice", {}, P::LAST_PLAYING_VOICE_ID, 9, nullptr},
      {"seek", {}, P::SEEK_POSITION, 0.6, seek, Play::CONSTANT, {{P::END_POSITION, 1.0}}},
      {"envelope off",
       {{P::MINIMUM_ATTACK, 0.02}, {P::ATTACK, 0.05}, {P::RELEASE, 0.5}},
       P::ADSR_ON,
       0,
       adsrOff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto played = c.play == Play::INDEX ? test::IndexSample(96000, kRate)
                                              : test::ConstantSample(96000, kRate);
    played->id = 7;
    played->values[P::PITCH_SHIFTING_METHOD] = 1;
    for (const auto& [index, value] : c.sampleValues) played->values[index] = value;
    voice = test::PreparedVoice(kRate, 512);
    voice->listener = &reports;
    if (c.play == Play::TIMED) {
      voice->StartAt(played, 60, 0, 48000, 0, 0);
    } else {
      voice->Start(played, 60, 1.0);
    }
    for (const auto& [index, value] : c.before) voice->SetParameter(index, value);
    reports.reports.clear();
    voice->SetParameter(c.index, c.value);
    EXPECT_EQ(voice->GetParameter(c.index), c.value);
    ASSERT_FALSE(reports.reports.empty());
    EXPECT_EQ(reports.reports.back().id, 3);
    EXPECT_EQ(reports.reports.back().index, c.index);
    EXPECT_EQ(reports.reports.back().value, c.value);
    EXPECT_EQ(voice->IgnoresNoteOff(), c.index == P::IGNORE_NOTE_OFF && c.value > 0.5);
    if (c.heard) c.heard(*voice);
  }
}

TEST_F(StandardVoiceTest, LoopValuesReachTheResamplingSourceOnlyWhileItHoldsTheSample) {
  const auto indexed = test::IndexSample(96000, kRate);
  // Idle, the voice's sources hold no sample: the loop goes nowhere.
  voice->SetParameter(P::LOOP_START_POSITION, 0.5);
  voice->SetParameter(P::LOOP_END_POSITION, 0.75);
  // Nor while the phase vocoder plays.
  indexed->values[P::PITCH_SHIFTING_METHOD] = 0;
  voice->Start(indexed, 60, 1.0);
  voice->SetParameter(P::LOOP_START_POSITION, 0.25);
  voice->SetParameter(P::LOOP_END_POSITION, 0.5);
  // The crossfade type needs no sample: it stays for a loop made later.
  voice->SetParameter(P::LOOP_CROSSFADE_TYPE, 1);
  voice->SetParameter(P::PITCH_SHIFTING_METHOD, 1);
  // Resampling from the start, straight through both loops.
  PlaysLooped(*voice, 0, -1, -1, 0, 0, 40000);
  // Now the loop reaches it, crossfaded linearly.
  voice->SetParameter(P::LOOP_START_POSITION, 0.875);
  voice->SetParameter(P::LOOP_END_POSITION, 1.0);
  voice->SetParameter(P::LOOP_CROSSFADE, 0.01);
  PlaysLooped(*voice, 40000, 42000, 48000, 480, 1, 12000);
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

TEST_F(StandardVoiceTest, ReleaseCurvesAreExponentialFrom100MsAndNearlyLinearBelow) {
  struct Case {
    double minimum;
    double release;
    double ratio;  // how far below 0 the curve aims, as a fraction of the level it starts from
  };
  const Case cases[] = {
      {0.0, 0.05, 0.1},                             // 100 · (1e-6)^0.5
      {0.0, 0.1, 100.0 * 1e-6},                     // at 100 ms the two rules meet
      {0.0, 0.2, 0.0001},       {0.0, 0.0, 100.0},  // the minimum release is linear
      {0.02, 0.02, 100.0},      {0.02, 0.06, 100.0 * std::pow(1e-6, 0.5)},
      {0.1, 0.05, 0.0001},  // mend: exactly 0.1 s minimum is exponential, not 0/0
      {0.1, 0.1, 0.0001},       {0.25, 0.0, 0.0001},
  };
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.minimum << " " << c.release);
    sample->values[P::MINIMUM_RELEASE] = c.minimum;
    sample->values[P::RELEASE] = c.release;
    voice->Start(Base(), 60, 1.0);
    (void)Levels(64, 64);
    voice->Release(1.0);
    // The model: from level 1, frame n lies n + 1 steps along (1 + r)·(r / (1 + r))^(t / T) − r,
    // which reaches 0 at the release time T, the longer of the two (one frame when both are 0).
    const double frames = std::max(c.minimum, c.release) * kRate;
    const std::vector<double> levels = Levels(static_cast<std::uint64_t>(frames) + 512, 256);
    const double r = c.ratio;
    for (std::size_t n = 0; n < levels.size(); ++n) {
      const double t = static_cast<double>(n + 1) / std::max(frames, 1.0);
      const double model = std::max(0.0, (1.0 + r) * std::pow(r / (1.0 + r), t) - r);
      ASSERT_NEAR(levels[n], model, 1e-6) << n;
    }
    EXPECT_EQ(voice->GetState(), State::FINISHED);
    voice->Stop();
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

TEST_F(StandardVoiceTest, ALoopedResampledVoiceIsTheSameWhateverTheBlocks) {
  // A 44.1 kHz tone on a 48 kHz host, 3 semitones up, looped over [0.25 s, 0.4 s) with a 10 ms
  // crossfade: held through several wraps, and released inside the crossfade (it wraps once
  // more, then plays on past the loop end).
  const auto tone = test::ToneSample(132300, 44100.0, 997.0);
  tone->values[P::PITCH_SHIFTING_METHOD] = 1;
  tone->values[P::PITCH_SEMITONE_OFFSET] = 3.0;
  tone->values[P::LOOP_START_POSITION] = 0.25;
  tone->values[P::LOOP_END_POSITION] = 0.4;
  tone->values[P::LOOP_CROSSFADE] = 0.01;
  tone->values[P::RELEASE] = 0.2;
  for (std::uint64_t releaseAfter : {0u, 15900u}) {
    SCOPED_TRACE(releaseAfter);
    std::vector<float> first;
    for (std::uint64_t block : {4096u, 333u, 64u, 7u, 1u}) {
      SCOPED_TRACE(block);
      auto looping = test::PreparedVoice(kRate, 4096);
      looping->Start(tone, 60, 1.0);
      test::Rendered out;
      if (releaseAfter > 0) {
        out = test::RenderVoice(*looping, releaseAfter, block);
        looping->Release(1.0);
        const test::Rendered rest = test::RenderVoice(*looping, 30000 - releaseAfter, block);
        out.left.insert(out.left.end(), rest.left.begin(), rest.left.end());
      } else {
        out = test::RenderVoice(*looping, 30000, block);
      }
      if (first.empty()) first = out.left;
      for (std::size_t i = 0; i < first.size(); ++i) ASSERT_EQ(out.left[i], first[i]) << i;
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

// The sample position each frame was read at (give or take a whole frame), from the phase of a
// quadrature tone of `hz`.
std::vector<double> ReadPositions(const test::Rendered& out, double rate, double hz) {
  const double pi = std::acos(-1.0);
  std::vector<double> positions;
  double previous = 0.0;
  double turns = 0.0;
  for (std::size_t i = 0; i < out.left.size(); ++i) {
    const double phase = std::atan2(out.left[i], out.right[i]);
    if (i > 0 && phase < previous - pi) turns += 2.0 * pi;
    if (i > 0 && phase > previous + pi) turns -= 2.0 * pi;
    previous = phase;
    positions.push_back((phase + turns) * rate / (2.0 * pi * hz));
  }
  return positions;
}

// The pitch in semitones from frame a to frame b: each step of the interpolation kernel's
// position is a thousandth of a frame off, so only the mean over many frames is exact.
double PitchBetween(const std::vector<double>& positions, std::size_t a, std::size_t b) {
  return 12.0 * std::log2((positions[b] - positions[a]) / static_cast<double>(b - a));
}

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
    if (first.empty()) {
      // Rendered past the glide's 2,218 frames: the last ones play at the new note.
      first = out.left;
      const std::vector<float> after(first.begin() + 2300, first.end());
      EXPECT_NEAR(test::PeakFrequency(after, 44100.0, 1500.0, 20.0),
                  1000.0 * std::pow(2.0, 7.0 / 12.0), 0.5);
    }
    for (std::size_t i = 0; i < first.size(); ++i) ASSERT_EQ(out.left[i], first[i]) << i;
  }
}

TEST_F(StandardVoiceTest, GlideStepsEveryMillisecondAndAShortOneLandsAtOnce) {
  // Left and right 100 Hz apart by a quarter turn: their phase is the position read.
  const double pi = std::acos(-1.0);
  const auto left = [=](std::int64_t k) {
    return static_cast<float>(0.5 * std::sin(k * pi / 240));
  };
  const auto tone = test::MakeSample(96000, kRate, left, [=](std::int64_t k) {
    return static_cast<float>(0.5 * std::cos(k * pi / 240));
  });
  tone->values[P::PITCH_SHIFTING_METHOD] = 1;
  tone->values[P::START_POSITION] = 0.5;
  voice->Start(tone, 60, 1.0);
  voice->GlideFrom(*voice, 64, 0.2);
  const test::Rendered out = test::RenderVoice(*voice, 12000, 333);
  // The old pitch for the first millisecond: at it the source reads the sample's frames as they
  // are. The first step resamples, from frame 48.
  for (int n = 0; n < 48; ++n) ASSERT_EQ(out.left[n], left(24000 + n)) << n;
  EXPECT_NE(out.left[48], left(24048));
  // Then up by 4/200 semitones every 48 frames, at the new note after 0.2 s and there from then
  // on.
  const std::vector<double> positions = ReadPositions(out, kRate, 100.0);
  for (std::size_t step = 1; step < 200; ++step) {
    SCOPED_TRACE(step);
    EXPECT_NEAR(PitchBetween(positions, 48 * step + 1, 48 * step + 47), 4.0 * step / 200.0, 1e-3);
  }
  EXPECT_NEAR(PitchBetween(positions, 9601, 11999), 4.0, 1e-4);

  // Shorter than one frame: at the target at once, not left at the old pitch.
  voice->GlideFrom(*voice, 67, 1e-6);
  const std::vector<double> landed =
      ReadPositions(test::RenderVoice(*voice, 2400, 333), kRate, 100.0);
  EXPECT_NEAR(PitchBetween(landed, 1, 47), 7.0, 1e-3);
  EXPECT_NEAR(PitchBetween(landed, 1, 2399), 7.0, 1e-4);
}

}  // namespace
}  // namespace corvane::audio
