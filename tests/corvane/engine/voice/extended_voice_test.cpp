// The pads' voice: levels measured on a sox-made 1 kHz sine, the level ramp frame by frame, the
// filter knob of a frequency, the filter's effect and tail, and the defaults rendering exactly as
// the standard voice does.
#include "corvane/engine/extended_voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/standard_voice.h"
#include "support/audio_files.h"

namespace corvane::quillfin::engine {
namespace {

using audio::AudioBufferView;
using audio::StandardSampleDefinition;
using Def = ExtendedSampleDefinition;

// Matches the rate of the files Tone makes, and turns the ramp's speed per second into a step per
// frame.
constexpr double kRate = 48000.0;

class ExtendedVoiceTest : public testing::Test {
 protected:
  // Makes a stereo float file and loads it into a sample with the extended parameters. The name
  // uses only the whole hertz, so two tones in one test need different whole frequencies to get
  // separate files. At −6 dB the peak is about 0.5.
  std::shared_ptr<audio::AudioCacheSample> Tone(double hz, double seconds = 1.0) {
    const std::string name = "tone" + std::to_string(static_cast<int>(hz)) + ".wav";
    auto cache = test::LoadWavIntoCache(test::MakeSoxFile(
        dir, name, "-r 48000 -b 32 -e floating-point -c 2",
        "synth " + std::to_string(seconds) + " sine " + std::to_string(hz) + " gain -6"));
    auto sample = std::make_shared<audio::AudioCacheSample>(cache, GetExtendedSampleDefinition());
    // The end depends on the loaded audio, so no default in the definition can supply it.
    sample->values[StandardSampleDefinition::END_POSITION] = cache->Duration();
    return sample;
  }

  // The block size given here is the one the tests then render with; a test that changes one
  // changes both.
  template <typename Voice>
  static std::unique_ptr<Voice> Prepared(std::uint64_t block = 512) {
    auto voice = std::make_unique<Voice>();
    voice->voiceId = 1;
    voice->Prepare(block, kRate);
    return voice;
  }

  // The left channel of `frames` frames rendered in blocks; between blocks `between` may act.
  template <typename Voice, typename Between>
  static std::vector<float> Render(Voice& voice, std::uint64_t frames, std::uint64_t block,
                                   Between between) {
    std::vector<float> left(frames), right(frames);
    for (std::uint64_t done = 0; done < frames; done += block) {
      // Called before each block with the index of its first frame, so a change can land only on a
      // multiple of the block size.
      between(done);
      // The last block may be short: 24000 frames in blocks of 512 end with one of 448.
      const std::uint64_t n = std::min(block, frames - done);
      float* channels[2] = {left.data() + done, right.data() + done};
      AudioBufferView view(channels, 2, n);
      voice.Render(view);
    }
    return left;
  }
  template <typename Voice>
  static std::vector<float> Render(Voice& voice, std::uint64_t frames, std::uint64_t block = 512) {
    return Render(voice, frames, block, [](std::uint64_t) {});
  }

  // Ten times the logarithm of the mean square equals twenty times that of the RMS. The range must
  // not be empty. The tests measure frames 4800 to 24000, which hold whole cycles of both tones:
  // 400 at 1 kHz and 2000 at 5 kHz.
  static double RmsDb(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += double{x[i]} * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(to - from));
  }

  test::TempDir dir;
};

TEST(ExtendedSampleDefinition, AppendsTheLevelAndTheFilterFrequencyToTheStandardParameters) {
  const auto& parameters = GetExtendedSampleDefinition().GetParameters();
  ASSERT_EQ(parameters.size(), 27u);
  const auto& standard = audio::GetDefaultSampleDefinition().GetParameters();
  // Sample and voice values are indexed by these positions, so the standard parameters must keep
  // their places and the new ones may only follow, at 25 and 26.
  for (std::size_t i = 0; i < standard.size(); ++i) EXPECT_EQ(parameters[i].name, standard[i].name);
  EXPECT_EQ(parameters[25].name, "GainLevel");
  EXPECT_EQ(parameters[25].defaultValue, 0.0);
  EXPECT_EQ(parameters[26].name, "FilterFrequency");
  EXPECT_EQ(parameters[26].defaultValue, 1166.19);
  for (int id : {25, 26})
    EXPECT_EQ(parameters[id].kind, audio::SampleDefinition::ParameterKind::SAMPLE_AND_VOICE);
  EXPECT_EQ(GetExtendedSampleDefinition().GetExtendedParameters().size(), 2u);
  // A fresh voice holds the defaults through single precision.
  ExtendedVoice voice;
  ASSERT_EQ(voice.parameterValues.size(), 27u);
  EXPECT_EQ(voice.parameterValues[25], 0.0);
  EXPECT_EQ(voice.parameterValues[26], 1166.18994140625);
}

TEST_F(ExtendedVoiceTest, GainLevelsMeasureTheirDecibelsAndAStartAppliesThemAtOnce) {
  const auto sample = Tone(1000.0);
  auto reference = Prepared<ExtendedVoice>();
  // The reference must be rendered before the loop, because the loop writes its levels into the
  // same sample.
  reference->Start(sample, 60, 1.0);
  const std::vector<float> zero = Render(*reference, 24000);
  // Skips the first 4800 frames, a tenth of a second, so that only the settled tone is measured.
  const double zeroDb = RmsDb(zero, 4800, 24000);
  for (const double level : {-12.0, 0.0, 12.0}) {
    SCOPED_TRACE(level);
    sample->values[Def::GAIN_LEVEL] = level;
    auto voice = Prepared<ExtendedVoice>();
    voice->Start(sample, 60, 1.0);
    EXPECT_FALSE(voice->GetLevelRamp().IsRunning());
    EXPECT_EQ(voice->GetLevelRamp().GetCurrentGain(), ExtendedVoice::LevelToGain(level));
    const std::vector<float> out = Render(*voice, 24000);
    EXPECT_NEAR(RmsDb(out, 4800, 24000) - zeroDb, level, 0.01);
    // From the first frame on: no ramp up to the level.
    const float gain = static_cast<float>(ExtendedVoice::LevelToGain(level));
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(out[i], zero[i] * gain) << i;
  }
  EXPECT_NEAR(ExtendedVoice::LevelToGain(-12.0), 0.251, 0.001);
  EXPECT_NEAR(ExtendedVoice::LevelToGain(12.0), 3.98, 0.01);
}

// Divides the changed voice's output by that of an untouched twin, frame by frame, which leaves
// the gain alone. Blocks of 64 matter: the change at frame 4800 is the start of block 75, whereas
// blocks of 512 would never start there.
TEST_F(ExtendedVoiceTest, ALevelChangeOnASoundingVoiceRampsAtTheLevelSpeed) {
  const auto sample = Tone(1000.0);
  auto reference = Prepared<ExtendedVoice>(64);
  reference->Start(sample, 60, 1.0);
  const std::vector<float> zero = Render(*reference, 9600, 64);
  auto voice = Prepared<ExtendedVoice>(64);
  voice->Start(sample, 60, 1.0);
  constexpr std::uint64_t kChangeAt = 4800;
  const std::vector<float> out = Render(*voice, 9600, 64, [&](std::uint64_t done) {
    if (done == kChangeAt) voice->SetParameter(Def::GAIN_LEVEL, -12.0);
  });
  EXPECT_NEAR(ExtendedVoice::kLevelRampRate, 1059.25, 0.01);
  const double target = ExtendedVoice::LevelToGain(-12.0);
  const double step = ExtendedVoice::kLevelRampRate / kRate;
  // The ramp spreads its whole frames' steps from its first frame to its last: its slope per frame
  // is the step × n ÷ (n − 1), within single-precision rounding of its last gain.
  const double frames = std::ceil((1.0 - target) / step);
  const double slope = step * frames / (frames - 1.0);
  // The gain of each frame, where the tone is loud enough to tell it.
  double previous = 1.0;
  // The frame before the change still has gain 1, so the first difference is measured from there.
  std::uint64_t previousAt = kChangeAt - 1;
  std::uint64_t reached = 0;
  for (std::uint64_t i = kChangeAt; i < 9600; ++i) {
    // Near a zero crossing the quotient would magnify rounding or divide by zero. Skipped frames
    // are made up for by the limit below, which grows with the distance from the last frame used.
    if (std::fabs(zero[i]) < 0.05f) continue;
    const double gain = double{out[i]} / zero[i];
    EXPECT_LE(std::fabs(gain - previous), slope * 1.002 * static_cast<double>(i - previousAt)) << i;
    // Keeps the first frame at the target. It stays 0 if the ramp never arrives, which the later
    // ASSERT_GT catches.
    if (reached == 0 && std::fabs(gain - target) < 1e-6) reached = i;
    previous = gain;
    previousAt = i;
  }
  for (std::uint64_t i = 0; i < kChangeAt; ++i) ASSERT_EQ(out[i], zero[i]) << i;
  // (1 − 0.2512) ÷ 1059.25 per second = 0.707 ms = 33.9 frames.
  const double rampFrames = (1.0 - target) / step;
  EXPECT_NEAR(rampFrames / kRate * 1000.0, 0.707, 0.001);
  ASSERT_GT(reached, kChangeAt);
  // The tolerance of one and a half frames covers the rounding to whole frames and a quiet frame
  // skipped at the end.
  EXPECT_NEAR(static_cast<double>(reached - kChangeAt), rampFrames, 1.5);
  EXPECT_FALSE(voice->GetLevelRamp().IsRunning());
}

TEST_F(ExtendedVoiceTest, TheFilterFrequencyIsAKnobOnALogarithmicScale) {
  EXPECT_NEAR(ExtendedVoice::FrequencyToKnob(80.0), 0.0, 1e-12);
  // The middle of the scale is the geometric mean of its ends: √(80 × 17000) = 1166.19. The knob
  // is ln(f ÷ 80) ÷ ln(17000 ÷ 80), so 40 Hz lands near −0.13.
  EXPECT_NEAR(ExtendedVoice::FrequencyToKnob(1166.19), 0.5, 1e-6);
  EXPECT_NEAR(ExtendedVoice::FrequencyToKnob(17000.0), 1.0, 1e-12);
  EXPECT_LT(ExtendedVoice::FrequencyToKnob(40.0), 0.0);  // not clamped
  auto voice = Prepared<ExtendedVoice>();
  for (const double hz : {80.0, 1166.19, 17000.0}) {
    voice->SetParameter(Def::FILTER_FREQUENCY, hz);
    // SetParameter alone moves the filter's target, with no Start or Render. The value is stored
    // as the full double, unlike the defaults of a fresh voice.
    EXPECT_EQ(voice->GetFilter().GetTargetKnob(), ExtendedVoice::FrequencyToKnob(hz));
    EXPECT_EQ(voice->parameterValues[Def::FILTER_FREQUENCY], hz);
  }
}

// Exact equality means that at the defaults neither the level nor the filter may add even a
// rounding error, although the default frequency need only fall close to the knob's middle.
TEST_F(ExtendedVoiceTest, AtItsDefaultsItRendersBitForBitLikeTheStandardVoice) {
  const auto sample = Tone(1000.0);
  auto extended = Prepared<ExtendedVoice>();
  auto standard = Prepared<audio::StandardVoice>();
  // These arguments differ from the 60 and 1.0 used elsewhere, so the match is also checked away
  // from those values.
  extended->Start(sample, 62, 0.8);
  standard->Start(sample, 62, 0.8);
  const std::vector<float> a = Render(*extended, 48000);
  const std::vector<float> b = Render(*standard, 48000);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
}

TEST_F(ExtendedVoiceTest, ALowFilterFrequencyTakesA5kHzToneDownByAtLeast30dB) {
  const auto sample = Tone(5000.0);
  auto neutral = Prepared<ExtendedVoice>();
  neutral->Start(sample, 60, 1.0);
  const double neutralDb = RmsDb(Render(*neutral, 24000), 4800, 24000);
  // Set only after the neutral voice has been rendered, since both voices share the sample. 200 Hz
  // is a knob of about 0.17, on the low-pass side, and the tone lies more than four octaves above
  // it.
  sample->values[Def::FILTER_FREQUENCY] = 200.0;
  auto filtered = Prepared<ExtendedVoice>();
  filtered->Start(sample, 60, 1.0);
  // A tolerance of 0 asks for the exact value: a start puts the filter straight at its knob
  // instead of gliding there.
  EXPECT_NEAR(filtered->GetFilter().GetCurrentKnob(), ExtendedVoice::FrequencyToKnob(200.0), 0);
  const double filteredDb = RmsDb(Render(*filtered, 24000), 4800, 24000);
  EXPECT_LE(filteredDb, neutralDb - 30.0);
}

TEST_F(ExtendedVoiceTest, TheFilterRunsOnTheClearedBlockAfterTheVoiceHasEnded) {
  // 0.05 seconds are 2400 frames, so the tone ends within its fifth block of 512. At 150 Hz it
  // lies below the filter's 200 Hz, which leaves enough signal in the filter to ring on.
  const auto sample = Tone(150.0, 0.05);
  sample->values[Def::FILTER_FREQUENCY] = 200.0;
  sample->values[StandardSampleDefinition::IGNORE_NOTE_OFF] = 1.0;
  auto voice = Prepared<ExtendedVoice>();
  voice->Start(sample, 60, 1.0);
  std::vector<float> left(512), right(512);
  float* channels[2] = {left.data(), right.data()};
  int blocks = 0;
  // The limit of 100 blocks turns a voice that never ends into a failed assertion instead of a
  // hang.
  while (voice->GetState() == audio::Voice::VoiceImpl::PLAYING && blocks < 100) {
    AudioBufferView view(channels, 2, 512);
    voice->Render(view);
    ++blocks;
  }
  // Must hold before the next block is judged: from a voice still playing, the energy would come
  // from the sample and not from the filter.
  ASSERT_NE(voice->GetState(), audio::Voice::VoiceImpl::PLAYING);
  // The sample stopped mid-wave: the low-pass filter still rings in the next, cleared block.
  AudioBufferView view(channels, 2, 512);
  voice->Render(view);
  double energy = 0.0;
  for (float v : left) energy += double{v} * v;
  EXPECT_GT(energy, 0.0);
  // The tail has to die away: its last frame may exceed the first by no more than a small margin.
  EXPECT_LT(std::fabs(left[511]), std::fabs(left[0]) + 1e-3f);
}

}  // namespace
}  // namespace corvane::quillfin::engine
