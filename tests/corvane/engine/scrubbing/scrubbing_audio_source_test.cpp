// The scrubbing source on caches made in the test: the smoother against a double-precision model
// of its double pole, the millisecond grid and the audio whatever the host block, the start at rest
// after a restart, the fades, the clamp, both directions, the song's start, and the unprepared
// source.
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "corvane/engine/scrubbing_audio_source.h"
#include "support/audio_files.h"

namespace corvane::quillfin::engine {
namespace {

// Renders a scrubbing source in host blocks and keeps the left channel.
class Scrub {
 public:
  Scrub(std::shared_ptr<audio::AudioCache> song, double outputRate, int maxBlock = 4096)
      : song_(std::move(song)),
        cacheSource_(song_.get()),
        source_(&cacheSource_, song_->GetSampleRate()),
        buffer_(2, maxBlock) {
    source_.prepareToPlay(maxBlock, outputRate);
  }

  // frames frames in blocks of block; before each block, `before` with its first frame counted
  // from the start of this call.
  std::vector<float> Render(std::int64_t frames, int block,
                            const std::function<void(std::int64_t)>& before = {}) {
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(frames));
    for (std::int64_t done = 0; done < frames; done += block) {
      if (before) before(done);
      const int n = static_cast<int>(std::min<std::int64_t>(block, frames - done));
      source_.getNextAudioBlock(juce::AudioSourceChannelInfo(&buffer_, 0, n));
      const float* p = buffer_.getReadPointer(0);
      out.insert(out.end(), p, p + n);
    }
    return out;
  }

  ScrubbingAudioSource& source() { return source_; }

 private:
  std::shared_ptr<audio::AudioCache> song_;
  CacheAudioSource cacheSource_;
  ScrubbingAudioSource source_;
  juce::AudioBuffer<float> buffer_;
};

float MaxAbs(const std::vector<float>& x, std::size_t from, std::size_t to) {
  float m = 0.0f;
  for (std::size_t i = from; i < std::min(to, x.size()); ++i) m = std::max(m, std::abs(x[i]));
  return m;
}

std::shared_ptr<audio::AudioCache> Constant(double seconds, double rate, float value) {
  return test::MakeCache(static_cast<std::int64_t>(seconds * rate), rate,
                         [value](std::int64_t) { return value; });
}

TEST(PositionSmoother, CoefficientsAndStepResponseFollowTheDoublePole) {
  PositionSmoother smoother;
  smoother.updateRate = 1000.0;
  smoother.ComputeCoefficients();
  EXPECT_NEAR(smoother.feedback1, -1.913942, 1e-6);
  EXPECT_NEAR(smoother.feedback2, 0.915793, 1e-6);
  EXPECT_NEAR(smoother.inputGain, 0.0018515, 1e-7);
  EXPECT_NEAR(std::sqrt(smoother.feedback2), 0.956971, 1e-6);

  // g / (1 − r z⁻¹)²: the step response after n updates is g Σ_{k<n} (k + 1) rᵏ.
  const double r = std::exp(-M_PI * 14.0 / 1000.0);
  double model = 0.0;
  int reach65 = 0, reach93 = 0, reach999 = 0;
  for (int n = 1; n <= 400; ++n) {
    model += (1.0 - r) * (1.0 - r) * n * std::pow(r, n - 1);
    const double y = smoother.Step(1.0);
    ASSERT_NEAR(y, model, 1e-12) << n;
    if (reach65 == 0 && y >= 0.65) reach65 = n;
    if (reach93 == 0 && y >= 0.93) reach93 = n;
    if (reach999 == 0 && y >= 0.999) reach999 = n;
  }
  EXPECT_NEAR(reach65, 50, 1);
  EXPECT_NEAR(reach93, 100, 1);
  // The double pole is at 99.85 % after 200 ms and passes 99.9 % at 210 ms.
  EXPECT_EQ(reach999, 210);

  smoother.Charge(30.0);
  EXPECT_DOUBLE_EQ(smoother.Step(30.0), 30.0) << "a charged smoother rests";
}

TEST(ScrubbingAudioSource, TicksEveryMillisecondOfRenderedAudioWhateverTheHostBlock) {
  struct Rate {
    double rate;
    int framesPerTick;
    int fewest, most;  // ticks in one 512-frame block
  };
  for (const Rate rate : {Rate{48000.0, 48, 10, 11}, Rate{44100.0, 44, 11, 12}}) {
    SCOPED_TRACE(rate.rate);
    const std::int64_t frames = static_cast<std::int64_t>(rate.rate);  // one second
    // The path of the smoothed position, tick by tick, and the audio, from single-frame blocks.
    const auto song = test::MakeNoiseCache(3 * static_cast<std::uint64_t>(rate.rate), rate.rate);
    Scrub single(song, rate.rate);
    single.source().Restart(1.0);
    single.source().SetTargetPosition(1.5);
    std::vector<std::int64_t> tickFrames;
    std::vector<double> path;
    const auto audio = single.Render(frames, 1, [&](std::int64_t frame) {
      if (single.source().GetTickCount() > static_cast<std::int64_t>(tickFrames.size())) {
        tickFrames.push_back(frame);
        path.push_back(single.source().GetSmoothedPosition());
      }
    });
    ASSERT_FALSE(tickFrames.empty());
    for (std::size_t i = 0; i < tickFrames.size(); ++i)
      ASSERT_EQ(tickFrames[i], static_cast<std::int64_t>(i + 1) * rate.framesPerTick) << i;

    for (const int block : {7, 64, 333, 512, 4096}) {
      SCOPED_TRACE(block);
      Scrub scrub(song, rate.rate);
      scrub.source().Restart(1.0);
      scrub.source().SetTargetPosition(1.5);
      std::int64_t ticksBefore = 0;
      const auto blocks = scrub.Render(frames, block, [&](std::int64_t frame) {
        const std::int64_t ticks = scrub.source().GetTickCount();
        if (block == 512 && frame > 0) {
          EXPECT_GE(ticks - ticksBefore, rate.fewest);
          EXPECT_LE(ticks - ticksBefore, rate.most);
        }
        ticksBefore = ticks;
        // The same tick, with the same position, as with single frames.
        if (ticks > 0) {
          EXPECT_EQ(scrub.source().GetSmoothedPosition(),
                    path[static_cast<std::size_t>(ticks - 1)]);
        }
      });
      EXPECT_EQ(scrub.source().GetTickCount(), frames / rate.framesPerTick);
      EXPECT_EQ(scrub.source().GetSmoothedPosition(), path.back());
      EXPECT_TRUE(blocks == audio) << "the same audio, frame for frame";
    }
  }
}

TEST(AudioThreadPeriodicTimer, ANewRateKeepsTheClockTimeAndTheGrid) {
  int ticks = 0;
  AudioThreadPeriodicTimer timer([&ticks] { ++ticks; }, 0.001);
  timer.Advance(100);
  EXPECT_EQ(ticks, 0) << "no rate, no time";
  timer.ChangeSampleRate(48000.0);
  for (int i = 0; i < 1000; ++i) timer.Advance(timer.PieceToNextTick());
  EXPECT_EQ(ticks, 1000);
  const double now = timer.Now();
  timer.ChangeSampleRate(96000.0);
  EXPECT_DOUBLE_EQ(timer.Now(), now);
  EXPECT_EQ(timer.PieceToNextTick(), 96);
  for (int i = 0; i < 96; ++i) timer.Advance(1);
  EXPECT_EQ(ticks, 1001);
}

TEST(ScrubbingAudioSource, AfterRestartSilentUntilTheDragMovesThenSeeksAndFadesIn) {
  constexpr double kRate = 48000.0;
  Scrub scrub(Constant(40.0, kRate, 0.5f), kRate);
  ScrubbingAudioSource& source = scrub.source();
  source.Restart(30.0);
  EXPECT_EQ(source.getNextReadPosition(), 30 * 48000);
  // Held at the restart position: nothing sounds and nothing is read.
  const auto still = scrub.Render(4800, 64);
  EXPECT_EQ(MaxAbs(still, 0, still.size()), 0.0f);
  EXPECT_EQ(source.getNextReadPosition(), 30 * 48000);
  EXPECT_EQ(source.GetVelocity(), 0.0);

  // The drag moves: single frames, to see where the fade starts.
  source.SetTargetPosition(30.2);
  std::int64_t moved = -1;
  std::int64_t readAtMove = 0;
  const auto out = scrub.Render(2400, 1, [&](std::int64_t frame) {
    if (moved < 0 && source.GetVelocity() != 0.0) {
      moved = frame;
      readAtMove = source.getNextReadPosition();
    }
  });
  ASSERT_GE(moved, 0);
  // Every frame up to the first tick that moves is silent.
  EXPECT_EQ(MaxAbs(out, 0, static_cast<std::size_t>(moved)), 0.0f);
  // A seek to the smoothed position (its first step from 30 s is tiny).
  EXPECT_NEAR(static_cast<double>(readAtMove), 30.0 * 48000, 50.0);
  // The fade: 3 ms, 144 frames, from 0; nothing above the faded level.
  for (std::int64_t k = 0; k < 144; ++k) {
    const float bound = 0.5f * static_cast<float>(k + 1) / 144.0f * 1.05f + 1e-6f;
    ASSERT_LE(std::abs(out[static_cast<std::size_t>(moved + k)]), bound) << k;
  }
  EXPECT_FALSE(source.GetFadeRamp().IsRunning());
  EXPECT_EQ(source.GetFadeRamp().GetCurrentGain(), 1.0);
  // Then the song at its level.
  EXPECT_NEAR(out.back(), 0.5f, 0.02f);
}

TEST(ScrubbingAudioSource, HeldStillFadesOutWithinThreeMillisecondsThenReadsNothing) {
  constexpr double kRate = 48000.0;
  Scrub scrub(Constant(10.0, kRate, 0.5f), kRate);
  ScrubbingAudioSource& source = scrub.source();
  source.Restart(2.0);
  source.SetTargetPosition(2.3);
  scrub.Render(4800, 480);
  ASSERT_NE(source.GetVelocity(), 0.0);
  // The drag stops at 2.3 s: the smoothed position creeps to it until below 0.02 s/s.
  std::int64_t rested = -1;
  const auto out = scrub.Render(48000, 1, [&](std::int64_t frame) {
    if (rested < 0 && source.GetVelocity() == 0.0) rested = frame;
  });
  ASSERT_GE(rested, 0);
  EXPECT_GT(MaxAbs(out, static_cast<std::size_t>(rested) - 48, static_cast<std::size_t>(rested)),
            0.3f);
  // Falling over 144 frames, then silence.
  for (std::int64_t k = 0; k < 144; ++k) {
    const float bound = 0.5f * static_cast<float>(144 - k) / 144.0f * 1.05f + 1e-6f;
    ASSERT_LE(std::abs(out[static_cast<std::size_t>(rested + k)]), bound) << k;
  }
  EXPECT_EQ(MaxAbs(out, static_cast<std::size_t>(rested) + 144, out.size()), 0.0f);
  const auto position = source.getNextReadPosition();
  const auto after = scrub.Render(9600, 512);
  EXPECT_EQ(MaxAbs(after, 0, after.size()), 0.0f);
  EXPECT_EQ(source.getNextReadPosition(), position) << "at rest the song is not read";
}

TEST(ScrubbingAudioSource, VelocityIsClampedAtAThousandSecondsPerSecond) {
  // Song at 44.1 kHz, output at 48 kHz: the clamp's ratio is 1000 × 44100 / 48000.
  struct Case {
    const char* what;
    double jump;       // seconds, from a restart at 500 s
    double peak;       // the largest |velocity| seen, s/s
    double peakRatio;  // and the largest ratio
  };
  // The smoother's largest step of a jump J is 0.0161817 J per tick: 161.8 s/s for 10 s, so
  // only jumps beyond 61.8 s reach the clamp.
  const Case cases[] = {
      {"10 s forward", 10.0, 161.817, 161.817 * 44100.0 / 48000.0},
      {"10 s backward", -10.0, 161.817, 161.817 * 44100.0 / 48000.0},
      {"300 s forward", 300.0, 1000.0, 918.75},
      {"300 s backward", -300.0, 1000.0, 918.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scrub scrub(Constant(1.0, 44100.0, 0.5f), 48000.0);
    ScrubbingAudioSource& source = scrub.source();
    EXPECT_DOUBLE_EQ(source.MaxResamplingRatio(), 918.75);
    source.Restart(500.0);
    source.SetTargetPosition(500.0 + c.jump);
    double peak = 0.0, peakRatio = 0.0;
    scrub.Render(48000, 48, [&](std::int64_t) {
      peak = std::max(peak, std::abs(source.GetVelocity()));
      peakRatio = std::max(peakRatio, source.GetResamplingRatio());
      if (source.GetVelocity() != 0.0) {
        EXPECT_EQ(source.GetReverse(), c.jump < 0 ? 1 : 0);
      }
    });
    EXPECT_NEAR(peak, c.peak, c.peak * 1e-4);
    EXPECT_NEAR(peakRatio, c.peakRatio, c.peakRatio * 1e-4);
    EXPECT_LE(peak, ScrubbingAudioSource::kMaxVelocity);
  }
}

TEST(ScrubbingAudioSource, BackwardsPlaysTheSongReversed) {
  // A rising ramp: forwards it rises, backwards it falls, at one song frame per output frame.
  constexpr double kRate = 48000.0;
  const auto song = test::MakeCache(
      96000, kRate, [](std::int64_t k) { return static_cast<float>(k) / 96000.0f; });
  for (const double direction : {1.0, -1.0}) {
    SCOPED_TRACE(direction);
    Scrub scrub(song, kRate);
    ScrubbingAudioSource& source = scrub.source();
    source.Restart(1.0);
    // A drag at 1 s/s, the target stepped every 40 ms.
    const auto out = scrub.Render(38400, 64, [&](std::int64_t frame) {
      source.SetTargetPosition(1.0 + direction * (static_cast<double>(frame / 1920) * 0.04));
    });
    EXPECT_EQ(source.GetReverse(), direction < 0 ? 1 : 0);
    // Over the last 200 ms the smoothed drag runs at about 1 s/s.
    const std::size_t from = out.size() - 9600;
    const double slope = (out.back() - out[from]) / 9600.0 * 96000.0;
    EXPECT_NEAR(slope, direction, 0.1);
    for (std::size_t k = from; k + 480 < out.size(); k += 480)
      EXPECT_EQ(out[k + 480] > out[k], direction > 0) << k;
  }
}

TEST(ScrubbingAudioSource, CrossingTheSongsStartPlaysSilenceNeverWrappedAudio) {
  constexpr double kRate = 48000.0;
  // Quiet at the start, loud at the end: wrapped audio would show the end's level.
  const auto song =
      test::MakeCache(96000, kRate, [](std::int64_t k) { return k < 48000 ? 0.1f : 0.9f; });
  Scrub scrub(song, kRate);
  ScrubbingAudioSource& source = scrub.source();
  source.Restart(0.1);
  std::int64_t crossed = -1;
  const auto out = scrub.Render(48000, 64, [&](std::int64_t frame) {
    source.SetTargetPosition(0.1 - static_cast<double>(frame / 1920) * 0.04);
    if (crossed < 0 && source.getNextReadPosition() < -2000) crossed = frame;
  });
  ASSERT_GE(crossed, 0);
  EXPECT_GT(MaxAbs(out, 0, static_cast<std::size_t>(crossed)), 0.05f) << "the start was heard";
  EXPECT_LE(MaxAbs(out, 0, out.size()), 0.11f) << "never the song's end";
  EXPECT_LT(MaxAbs(out, static_cast<std::size_t>(crossed), out.size()), 1e-4f);
}

TEST(ScrubbingAudioSource, UndecodedChunksAtThePositionPlaySilence) {
  constexpr double kRate = 48000.0;
  // Chunks 2 to 5 (0.34 s to 0.85 s) not decoded yet.
  const auto song = test::MakeCache(96000, kRate, [](std::int64_t) { return 0.5f; }, {2, 3, 4, 5});
  Scrub scrub(song, kRate);
  ScrubbingAudioSource& source = scrub.source();
  source.Restart(0.0);
  std::vector<std::int64_t> readAt;
  const auto out = scrub.Render(48000, 64, [&](std::int64_t frame) {
    source.SetTargetPosition(static_cast<double>(frame / 1920) * 0.04);
    readAt.push_back(source.getNextReadPosition());
  });
  bool sawSound = false, sawGap = false;
  for (std::size_t b = 0; b + 1 < readAt.size(); ++b) {
    const float level = MaxAbs(out, b * 64, b * 64 + 64);
    // Well inside the missing chunks (the resampler reads up to a tick ahead).
    if (readAt[b] > 2 * 8192 + 2000 && readAt[b + 1] < 6 * 8192 - 100) {
      sawGap = true;
      ASSERT_LT(level, 1e-3f) << b;
    }
    if (readAt[b] > 2000 && readAt[b + 1] < 2 * 8192 - 100 && level > 0.4f) sawSound = true;
  }
  EXPECT_TRUE(sawSound);
  EXPECT_TRUE(sawGap);
}

TEST(ScrubbingAudioSource, UnpreparedOrReleasedRendersSilenceAndReturns) {
  const auto song = Constant(2.0, 48000.0, 0.5f);
  struct Case {
    const char* what;
    std::function<void(ScrubbingAudioSource&)> setUp;
  };
  const Case cases[] = {
      {"never prepared", [](ScrubbingAudioSource&) {}},
      {"prepared at rate 0", [](ScrubbingAudioSource& s) { s.prepareToPlay(512, 0.0); }},
      {"released",
       [](ScrubbingAudioSource& s) {
         s.prepareToPlay(512, 48000.0);
         s.releaseResources();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CacheAudioSource cacheSource(song.get());
    ScrubbingAudioSource source(&cacheSource, 48000.0);
    c.setUp(source);
    EXPECT_FALSE(source.IsPrepared());
    source.Restart(0.5);
    source.SetTargetPosition(1.5);
    juce::AudioBuffer<float> buffer(2, 512);
    for (int k = 0; k < 512; ++k) buffer.setSample(0, k, 1.0f);
    source.getNextAudioBlock(juce::AudioSourceChannelInfo(buffer));  // returns: no endless pieces
    EXPECT_EQ(buffer.getMagnitude(0, 512), 0.0f);
  }
}

}  // namespace
}  // namespace corvane::quillfin::engine
