// Standard voices played by the sampler: a mono glide measured in the output, and whole files
// made by sox played end to end and compared with sox's own cut, a measured key shift and a
// measured rate conversion.
#include <gtest/gtest.h>

#include <cmath>

#include "corvane/audio/sampler/sampler.h"
#include "corvane/audio/sampler/standard_voice.h"
#include "corvane/log/realtime_log.h"
#include "corvane/platform/denormals.h"
#include "support/temp_dir.h"
#include "voice_test_support.h"

namespace corvane::audio {
namespace {

using test::P;

// A sampler of one stereo output on standard voices, with the sample in slot 0.
struct VoiceSampler {
  VoiceSampler(double rate, std::shared_ptr<AudioCacheSample> s, std::uint32_t polyphony = 4)
      : sampler(2, 1, polyphony, 0, [] { return std::make_unique<StandardVoice>(); }),
        sample(std::move(s)),
        block(2, kBlock) {
    sampler.Prepare(kBlock, rate);
    sample->id = 0;
    sampler.AddSample(sample, 0);
  }
  ~VoiceSampler() { log::DrainRealtimeLog(); }

  // Renders frames into the output from frame `from` on, as the engine does: each block through
  // the mixer, then the finished voices collected.
  void Render(std::uint64_t from, std::uint64_t frames) {
    for (std::uint64_t done = 0; done < frames; done += kBlock) {
      const std::uint64_t n = std::min(kBlock, frames - done);
      AudioBufferView view = AudioBufferView::FrameRange(AudioBufferView(block), 0, n);
      sampler.GetMixer().Process(view);
      sampler.CollectFinishedVoices();
      std::copy(block.GetChannel(0), block.GetChannel(0) + n, left.begin() + from + done);
      std::copy(block.GetChannel(1), block.GetChannel(1) + n, right.begin() + from + done);
    }
  }

  static constexpr std::uint64_t kBlock = 480;
  platform::DenormalGuard denormals;
  Sampler sampler;
  std::shared_ptr<AudioCacheSample> sample;
  AudioBuffer block;
  std::vector<float> left;
  std::vector<float> right;
};

// What the zero crossings of a tone of `hz` show, from `heardFrom` seconds on, of a glide from
// `from` to `to` semitones over 0.2 s from t0.
struct HeardGlide {
  // Periods off the straight line, stepped every millisecond (0.03 semitones), by how many frames
  // they are longer than the tone's own: where the source switches between reading the sample's
  // frames as they are and resampling them (at the tone's own pitch), a frame repeats or is
  // skipped.
  std::vector<double> offPeriodFrames;
  double halfway = -1.0;  // seconds after t0 to halfway
  double reached = -1.0;  // and to the end
};

HeardGlide HearGlide(const std::vector<float>& x, double rate, double hz, double heardFrom,
                     double t0, double from, double to) {
  HeardGlide heard;
  for (const test::FrequencyPoint& p : test::ZeroCrossingFrequencies(x, rate)) {
    if (p.seconds < heardFrom) continue;
    const double semitones = 12.0 * std::log2(p.hz / hz);
    const double done = std::clamp((p.seconds - t0) / 0.2, 0.0, 1.0);
    const double model = from + (to - from) * done;
    if (std::fabs(semitones - model) > 0.03) {
      heard.offPeriodFrames.push_back(rate / p.hz - rate / hz);
      continue;
    }
    const double side = to > from ? 1.0 : -1.0;
    if (heard.halfway < 0.0 && side * (semitones - (from + to) / 2.0) >= -0.005)
      heard.halfway = p.seconds - t0;
    if (heard.reached < 0.0 && side * (semitones - to) >= -0.005) heard.reached = p.seconds - t0;
  }
  return heard;
}

TEST(SamplerVoiceTest, MonoSustainGlideRisesOverItsDurationInMillisecondSteps) {
  const double rate = 48000.0;
  const double hz = 3000.0;
  auto sample = test::ToneSample(96000, rate, hz);
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  VoiceSampler s(rate, sample, 1);
  s.sampler.glideEnabled = true;
  s.sampler.glideMode = GlideMode::SUSTAIN;
  s.sampler.glideDuration = 0.2;
  s.left.assign(38400, 0.0f);
  s.right.assign(38400, 0.0f);

  s.sampler.NoteOn(60, 1.0f);
  s.Render(0, 4800);
  s.sampler.NoteOn(64, 1.0f);  // at 0.1 s
  ASSERT_EQ(s.sampler.GetActiveVoices().size(), 1u);
  s.Render(4800, 24000 - 4800);

  // A straight line in semitones from 0 to 4 over 0.2 s, stepped every millisecond. At the first
  // step the source leaves its direct read for the resampled one, which lies one frame behind
  // it: one frame repeats, and the one period around it is one frame longer.
  const std::vector<float> rising(s.left.begin(), s.left.begin() + 24000);
  const HeardGlide up = HearGlide(rising, rate, hz, 0.01, 0.1, 0.0, 4.0);  // after the attack
  ASSERT_EQ(up.offPeriodFrames.size(), 1u);
  EXPECT_NEAR(up.offPeriodFrames[0], 1.0, 0.01);
  EXPECT_NEAR(up.halfway, 0.1, 0.002);
  EXPECT_NEAR(up.reached, 0.2, 0.001);
  const std::vector<float> after(s.left.begin() + 15000, s.left.begin() + 24000);
  EXPECT_NEAR(test::PeakFrequency(after, rate, 3780.0, 10.0), hz * std::pow(2.0, 4.0 / 12.0), 0.05);

  // Letting go of 64 while 60 is held glides back down, from where the voice is to note 60. At
  // the last step the source reads directly again, up to a frame ahead of the resampled read.
  s.sampler.NoteOff(64, 0.0f);
  ASSERT_EQ(s.sampler.GetActiveVoices().size(), 1u);
  EXPECT_EQ(s.sampler.GetActiveVoices()[0]->GetNote(), 60);
  s.Render(24000, 38400 - 24000);
  const HeardGlide down = HearGlide(s.left, rate, hz, 0.3, 0.5, 4.0, 0.0);
  EXPECT_LE(down.offPeriodFrames.size(), 1u);
  for (double frames : down.offPeriodFrames)
    EXPECT_TRUE(frames >= -1.01 && frames <= 0.0) << frames;
  EXPECT_NEAR(down.halfway, 0.1, 0.002);
  EXPECT_NEAR(down.reached, 0.2, 0.001);
  const std::vector<float> back(s.left.begin() + 34500, s.left.end());
  EXPECT_NEAR(test::PeakFrequency(back, rate, 3000.0, 10.0), hz, 0.05);
}

class SoxFiles : public ::testing::Test {
 protected:
  corvane::test::TempDir dir;
};

TEST_F(SoxFiles, ACutPlayedThroughTheResamplerEqualsSoxsTrimExceptTheEndFade) {
  const std::string noise = dir / "noise.wav";
  const std::string ref = dir / "ref.wav";
  ASSERT_EQ(
      corvane::test::Run("sox -n -r 44100 -c 2 -b 16 " + noise + " synth 5 whitenoise vol 0.5"), 0);
  ASSERT_EQ(corvane::test::Run("sox " + noise + " " + ref + " trim 0.5 4.0"), 0);
  auto sample = test::WavSample(noise);
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  sample->values[P::START_POSITION] = 0.5;
  sample->values[P::END_POSITION] = 4.5;
  VoiceSampler s(44100.0, sample);
  s.left.assign(5 * 44100, 1.0f);
  s.right.assign(5 * 44100, 1.0f);
  s.sampler.NoteOn(60, 1.0f);
  s.Render(0, 5 * 44100);

  const std::array<std::vector<float>, 2> expected = test::WavFrames(ref);
  ASSERT_EQ(expected[0].size(), 176400u);
  const std::size_t fade = 133;  // 3 ms at 44.1 kHz, rounded up
  for (std::size_t i = 0; i < 176400 - fade; ++i) {
    ASSERT_EQ(s.left[i], expected[0][i]) << i;
    ASSERT_EQ(s.right[i], expected[1][i]) << i;
  }
  // The fade stays within the audio and ends at 0 at the end position.
  for (std::size_t i = 176400 - fade; i < 176400; ++i)
    ASSERT_LE(std::fabs(s.left[i]), std::fabs(expected[0][i]) + 1e-7f) << i;
  EXPECT_NEAR(s.left[176399], 0.0f, 1e-6f);
  for (std::size_t i = 176400; i < s.left.size(); ++i) ASSERT_EQ(s.left[i], 0.0f) << i;
  // The voice waits at its end while the note is held.
  ASSERT_EQ(s.sampler.GetActiveVoices().size(), 1u);
  EXPECT_EQ(s.sampler.GetActiveVoices()[0]->GetImplementation()->GetState(),
            Voice::VoiceImpl::END_WHILE_HELD);
}

TEST_F(SoxFiles, SevenSemitonesUpThroughTheResampler) {
  const std::string tone = dir / "tone.wav";
  ASSERT_EQ(corvane::test::Run("sox -n -r 48000 -c 2 -b 24 " + tone + " synth 2 sine 1000 vol 0.5"),
            0);
  auto sample = test::WavSample(tone);
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  sample->values[P::PITCH_SEMITONE_OFFSET] = 7;
  VoiceSampler s(48000.0, sample);
  s.left.assign(48000, 0.0f);
  s.right.assign(48000, 0.0f);
  s.sampler.NoteOn(60, 1.0f);
  s.Render(0, 48000);
  const std::vector<float> middle(s.left.begin() + 2400, s.left.begin() + 45600);
  EXPECT_NEAR(test::PeakFrequency(middle, 48000.0, 1498.0, 5.0), 1498.31, 0.05);
}

TEST_F(SoxFiles, A441FileAtA48HostRateKeepsItsPitchAndLength) {
  const std::string tone = dir / "tone44.wav";
  ASSERT_EQ(corvane::test::Run("sox -n -r 44100 -c 2 -b 24 " + tone + " synth 5 sine 1000 vol 0.5"),
            0);
  auto sample = test::WavSample(tone);
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  VoiceSampler s(48000.0, sample);
  s.left.assign(6 * 48000, 1.0f);
  s.right.assign(6 * 48000, 1.0f);
  s.sampler.NoteOn(60, 1.0f);
  s.Render(0, 6 * 48000);
  // Played up to the frame from which the output stays silent.
  std::size_t played = s.left.size();
  while (played > 0 && s.left[played - 1] == 0.0f) --played;
  EXPECT_NEAR(static_cast<double>(played), 240000.0, 2.0);
  const std::vector<float> middle(s.left.begin() + 24000, s.left.begin() + 216000);
  EXPECT_NEAR(test::PeakFrequency(middle, 48000.0, 1000.0, 2.0), 1000.00, 0.01);
}

}  // namespace
}  // namespace corvane::audio
