// The Vorn time stretch on signals made by sox at 44.1 and 48 kHz: identity, key changes at
// speed 1, speed changes at the same key, backwards play, timing after a seek, positions and the
// sample's place kept across Prepare. Frequencies and band levels are measured by numpy.
#include "corvane/audio/sampler/vorn_audio_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vorn_test_support.h"

namespace corvane::audio {
namespace {

using test::Cents;
using test::PeakFrequency;
using test::Signal;

// The ratio of a key shift in semitones.
double Semitones(double s) { return std::pow(2.0, s / 12.0); }

// Signal-to-noise ratio (dB) of `out` against `reference` over their common frames.
double SignalToNoise(const std::vector<float>& reference, std::size_t referenceFirst,
                     const std::vector<float>& out, std::size_t outFirst, std::size_t count) {
  double signal = 0.0;
  double noise = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double r = reference[referenceFirst + i];
    const double e = out[outFirst + i] - r;
    signal += r * r;
    noise += e * e;
  }
  return 10.0 * std::log10(signal / noise);
}

class VornSourceTest : public ::testing::Test {
 protected:
  // A source at `rate` playing `signal` from `seconds` at `speed` and key ratio `pitch`.
  void Start(const Signal& signal, double rate, double seconds, double speed, double pitch) {
    source_.Prepare(512, rate);
    source_.SetSample(test::MakeSample(signal));
    source_.SetSpeed(speed);
    source_.SetPitchRatio(pitch);
    source_.SetPosition(seconds);
  }

  // Two tones (a different one in each channel) plus white noise 12 dB lower, the noise kept
  // between 40 Hz and 16 kHz: every frame loses its DC and Nyquist bins by design.
  Signal TonesAndNoise(double rate) {
    Signal tones = test::MakeSoxSignal(dir_, rate, "synth 3 sine 440 sine 1250 gain -8");
    const Signal noise =
        test::MakeSoxSignal(dir_, rate, "synth 3 whitenoise gain -20 sinc 40-16000");
    for (std::size_t i = 0; i < tones.frames(); ++i) {
      tones.left[i] += noise.left[i];
      tones.right[i] += noise.right[i];
    }
    return tones;
  }

  corvane::test::TempDir dir_;
  VornAudioSource source_;
};

// At speed 1 and the same key the output is the source, frame for frame, from the frame sought.
TEST_F(VornSourceTest, IdentityReproducesTonesAndNoise) {
  for (double rate : {44100.0, 48000.0}) {
    const Signal input = TonesAndNoise(rate);
    ASSERT_EQ(input.frames(), static_cast<std::size_t>(3 * rate));
    Start(input, rate, 0.5, 1.0, 1.0);
    const auto start = static_cast<std::size_t>(0.5 * rate);
    const Signal out = test::Render(source_, static_cast<std::uint64_t>(2.0 * rate), rate, 333);
    const std::size_t skip = 4 * source_.GetHop();
    const std::size_t body = out.frames() - skip;
    EXPECT_GE(SignalToNoise(input.left, start + skip, out.left, skip, body), 55.0) << rate;
    EXPECT_GE(SignalToNoise(input.right, start + skip, out.right, skip, body), 55.0) << rate;
    // The first hop after the seek is the window's frames before its centre, unchanged.
    EXPECT_GE(SignalToNoise(input.left, start, out.left, 0, source_.GetHop()), 50.0) << rate;
  }
}

struct KeyCase {
  double semitones;
  double expected;  // Hz
};

TEST_F(VornSourceTest, KeyChangesAtSpeedOneHitTheirFrequencies) {
  for (double rate : {44100.0, 48000.0}) {
    const Signal input = test::MakeSoxSignal(dir_, rate, "synth 2.5 sine 1000 gain -6");
    for (const KeyCase& c :
         {KeyCase{7, 1000.0 * Semitones(7)}, KeyCase{12, 2000.0}, KeyCase{-12, 500.0}}) {
      Start(input, rate, 0.0, 1.0, Semitones(c.semitones));
      const Signal out = test::Render(source_, static_cast<std::uint64_t>(2.0 * rate), rate);
      const std::size_t skip = 4 * source_.GetHop();
      const double f = PeakFrequency(dir_, out.left, rate, skip, out.frames() - 2 * skip);
      EXPECT_NEAR(Cents(f, c.expected), 0.0, 1.0)
          << rate << " Hz, " << c.semitones << " semitones: " << f;
    }
  }
}

// An octave up from 15 kHz lies above the Nyquist frequency: it is dropped, not folded back.
TEST_F(VornSourceTest, KeyShiftPastNyquistIsDropped) {
  for (double rate : {44100.0, 48000.0}) {
    const Signal input = test::MakeSoxSignal(dir_, rate, "synth 2 sine 15000 gain -6");
    Start(input, rate, 0.0, 1.0, 2.0);
    const Signal out = test::Render(source_, static_cast<std::uint64_t>(1.5 * rate), rate);
    double in = 0.0;
    double level = 0.0;
    for (std::size_t i = 4 * source_.GetHop(); i < out.frames(); ++i) {
      in += static_cast<double>(input.left[i]) * input.left[i];
      level += static_cast<double>(out.left[i]) * out.left[i] +
               static_cast<double>(out.right[i]) * out.right[i];
    }
    EXPECT_LE(10.0 * std::log10(level / 2.0 / in + 1e-30), -60.0) << rate;
  }
}

struct SpeedCase {
  double speed;
  double seconds;  // of output for a 2.0 s slice
};

// Other speeds keep the key; a 2.0 s slice lasts 2 / speed seconds; the position advances by
// frames × speed / rate exactly.
TEST_F(VornSourceTest, SpeedChangesKeepTheKey) {
  for (double rate : {44100.0, 48000.0}) {
    const Signal input = test::MakeSoxSignal(dir_, rate, "synth 3 sine 1000 gain -6");
    for (const SpeedCase& c : {SpeedCase{0.5, 4.0}, SpeedCase{0.8, 2.5}, SpeedCase{1.1, 2.0 / 1.1},
                               SpeedCase{1.25, 1.6}, SpeedCase{2.0, 1.0}}) {
      Start(input, rate, 0.0, c.speed, 1.0);
      EXPECT_EQ(source_.GetPosition(), 0.0);
      // Frame by frame until the slice's 2.0 s are played.
      std::uint64_t frames = 0;
      std::vector<float> left;
      AudioBuffer one(2, 1);
      const AudioBufferView view(one);
      while (source_.GetPosition() < 2.0 && frames < static_cast<std::uint64_t>(5 * rate)) {
        source_.Render(view);
        left.push_back(one.GetChannel(0)[0]);
        ++frames;
        if (frames % 1000 == 0) {
          ASSERT_NEAR(source_.GetPosition(), frames * c.speed / rate, 1e-10) << c.speed;
        }
      }
      EXPECT_NEAR(static_cast<double>(frames), c.seconds * rate, 1.0) << rate << " " << c.speed;
      EXPECT_DOUBLE_EQ(source_.GetPlaybackRate(), c.speed);
      EXPECT_DOUBLE_EQ(source_.GetSpeed(), c.speed);
      const std::size_t skip = 4 * source_.GetHop();
      const std::size_t count =
          std::min<std::size_t>(left.size() - 2 * skip, static_cast<std::size_t>(rate));
      const double f = PeakFrequency(dir_, left, rate, skip, count);
      EXPECT_NEAR(Cents(f, 1000.0), 0.0, 1.0) << rate << " Hz, speed " << c.speed << ": " << f;
    }
  }
}

// Backwards at speed −1 the output is the source reversed, from the frame before the position,
// and the position runs back from the seek time.
TEST_F(VornSourceTest, BackwardsPlayReversesTheSource) {
  const double rate = 44100.0;
  const Signal input = TonesAndNoise(rate);
  Start(input, rate, 2.5, -1.0, 1.0);
  EXPECT_EQ(source_.GetSpeed(), -1.0);
  const Signal out = test::Render(source_, static_cast<std::uint64_t>(1.5 * rate), rate);
  EXPECT_NEAR(source_.GetPosition(), 1.0, 1e-12);
  const auto start = static_cast<std::size_t>(2.5 * rate);
  std::vector<float> reversed(out.frames());
  for (std::size_t i = 0; i < out.frames(); ++i) reversed[i] = input.left[start - 1 - i];
  const std::size_t skip = 4 * source_.GetHop();
  EXPECT_GE(SignalToNoise(reversed, skip, out.left, skip, out.frames() - skip), 55.0);
}

// No latency of half a frame: an impulse one second in, played from half a second (an octave up),
// is heard half a second after the start.
TEST_F(VornSourceTest, ImpulseIsHeardOnTimeAfterASeek) {
  for (double rate : {44100.0, 48000.0}) {
    Signal input;
    input.rate = rate;
    input.left.assign(static_cast<std::size_t>(2 * rate), 0.0f);
    input.left[static_cast<std::size_t>(rate)] = 1.0f;
    input.right = input.left;
    Start(input, rate, 0.5, 1.0, 2.0);
    const Signal out = test::Render(source_, static_cast<std::uint64_t>(rate), rate, 64);
    double energy = 0.0;
    double moment = 0.0;
    for (std::size_t i = 0; i < out.frames(); ++i) {
      const double e = static_cast<double>(out.left[i]) * out.left[i];
      energy += e;
      moment += e * static_cast<double>(i);
    }
    ASSERT_GT(energy, 0.0);
    EXPECT_NEAR(moment / energy / rate, 0.5, 0.005) << rate;
  }
}

// Noise stretched and squeezed keeps its spectrum's shape, third-octave band by band.
TEST_F(VornSourceTest, NoiseKeepsItsBandLevelsAtOtherSpeeds) {
  const double rate = 44100.0;
  const Signal input = test::MakeSoxSignal(dir_, rate, "synth 4 pinknoise gain -10");
  test::WriteFloats(dir_ / "in.f32", input.left);
  for (double speed : {0.5, 2.0}) {
    Start(input, rate, 0.0, speed, 1.0);
    const auto frames = static_cast<std::uint64_t>(std::min(3.0, 3.5 / speed) * rate);
    const Signal out = test::Render(source_, frames, rate);
    test::WriteFloats(dir_ / "out.f32", out.left);
    const std::size_t skip = 4 * source_.GetHop();
    const double worst = test::Measure(
        dir_, "bands '" + (dir_ / "out.f32") + "' '" + (dir_ / "in.f32") + "' " +
                  std::to_string(rate) + " " + std::to_string(skip) + " 0 " + std::to_string(skip) +
                  " " + std::to_string(static_cast<std::size_t>(3.5 * rate)));
    EXPECT_LE(worst, 1.5) << speed;
  }
}

// Prepare re-makes the window: playback goes on from where it was, at an unchanged rate too, and
// across the configurations' rate boundaries the sample's place is kept.
TEST_F(VornSourceTest, PrepareKeepsThePlaceInTheSample) {
  const double rate = 44100.0;
  const Signal input = test::MakeSoxSignal(dir_, rate, "synth 3 sine 440 sine 1250 gain -6");
  Start(input, rate, 0.5, 1.0, 1.0);
  test::Render(source_, 10000, rate);
  const double position = source_.GetPosition();
  source_.Prepare(512, rate);
  EXPECT_DOUBLE_EQ(source_.GetPosition(), position);
  const Signal out = test::Render(source_, 20000, rate);
  const std::size_t at = static_cast<std::size_t>(0.5 * rate) + 10000;
  EXPECT_GE(SignalToNoise(input.left, at + 4 * 256, out.left, 4 * 256, 16000), 55.0);

  for (double next : {64000.0, 63999.0, 128000.0, 96000.0, 44100.0}) {
    const double before = source_.GetPosition();
    source_.Prepare(512, next);
    EXPECT_NEAR(source_.GetPosition(), before, 1e-9) << next;
    EXPECT_EQ(source_.GetFrameSize(), VornAudioSource::ConfigurationFor(next).size);
    test::Render(source_, 3000, next);
    EXPECT_NEAR(source_.GetPosition(), before + 3000 / next, 1e-9) << next;
  }
}

TEST_F(VornSourceTest, SpeedIsLimitedAndFollowsAtTheNextHop) {
  source_.Prepare(512, 44100.0);
  EXPECT_EQ(source_.GetPlaybackRate(), 0.0);
  source_.SetSpeed(100.0);
  EXPECT_DOUBLE_EQ(source_.GetSpeed(), 4095.0 / 256.0);
  source_.SetSpeed(-0.5);
  EXPECT_DOUBLE_EQ(source_.GetSpeed(), -4095.0 / 256.0);  // until the next hop
  AudioBuffer out(2, 64);
  source_.Render(AudioBufferView(out));
  EXPECT_DOUBLE_EQ(source_.GetSpeed(), -0.5);
  EXPECT_DOUBLE_EQ(source_.GetPlaybackRate(), 0.5);
  source_.Prepare(512, 192000.0);
  source_.SetSpeed(-1e9);
  EXPECT_DOUBLE_EQ(source_.GetSpeed(), -0.5);
  source_.Render(AudioBufferView(out));
  EXPECT_DOUBLE_EQ(source_.GetSpeed(), -16383.0 / 1024.0);
  source_.SetRateMode(3);
  EXPECT_EQ(source_.GetRateMode(), 0);
}

// Without a sample it renders silence; a speed of 0 keeps the position and keeps sounding.
TEST_F(VornSourceTest, SilenceWithoutSampleAndStillnessAtSpeedZero) {
  source_.Prepare(512, 44100.0);
  Signal silent = test::Render(source_, 5000, 44100.0);
  for (float v : silent.left) ASSERT_EQ(v, 0.0f);

  const Signal input = test::MakeSoxSignal(dir_, 44100.0, "synth 2 sine 1000 gain -6");
  Start(input, 44100.0, 1.0, 0.0, 1.0);
  const Signal out = test::Render(source_, 44100, 44100.0);
  EXPECT_EQ(source_.GetPosition(), 1.0);
  double level = 0.0;
  for (std::size_t i = 22050; i < out.frames(); ++i)
    level += static_cast<double>(out.left[i]) * out.left[i];
  EXPECT_GT(level / 22050, 0.01);
  const double f = PeakFrequency(dir_, out.left, 44100.0, 4096, 32768);
  EXPECT_NEAR(Cents(f, 1000.0), 0.0, 5.0) << f;
}

}  // namespace
}  // namespace corvane::audio
