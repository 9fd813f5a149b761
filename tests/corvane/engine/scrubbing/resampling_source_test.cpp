// The scrubbing source's resampler on caches made in the test: at a steady ratio it gives the
// framework resampler's output; its output depends neither on how the blocks are cut nor on the
// room it was prepared with; a ratio that moves across 1 leaves nothing near half the rate; and
// unprepared it renders silence.
#include "corvane/engine/resampling_source.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "corvane/engine/cache_audio_source.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"
#include "support/tone_measure.h"

namespace corvane::quillfin::engine {
namespace {

constexpr int kTick = 48;  // the scrubbing source's piece at 48 kHz: the ratio changes between

// Ten seconds of a 440 Hz sine at half scale, 48 kHz stereo, made by sox.
const std::shared_ptr<audio::AudioCache>& Tone() {
  static const corvane::test::TempDir dir;
  static const std::shared_ptr<audio::AudioCache> cache =
      corvane::test::LoadWavIntoCache(corvane::test::MakeSoxFile(
          dir, "tone.wav", "-r 48000 -b 32 -e floating-point -c 2", "synth 10 sine 440 gain -6"));
  return cache;
}

const std::shared_ptr<audio::AudioCache>& Noise() {
  static const auto cache = corvane::test::MakeNoiseCache(30 * 44100, 44100.0, 5);
  return cache;
}

// Renders ticks of kTick frames, tick t at ratios[t % size], each tick cut into blocks of at most
// `block` frames; both channels, one after the other.
std::vector<float> Render(ResamplingSource& resampler, const std::vector<double>& ratios, int ticks,
                          int block) {
  juce::AudioBuffer<float> buffer(2, kTick);
  std::vector<float> left, right;
  for (int t = 0; t < ticks; ++t) {
    resampler.SetRatio(ratios[static_cast<std::size_t>(t) % ratios.size()]);
    for (int done = 0; done < kTick; done += block) {
      const int n = std::min(block, kTick - done);
      resampler.Render(juce::AudioSourceChannelInfo(&buffer, done, n));
    }
    left.insert(left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kTick);
    right.insert(right.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + kTick);
  }
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

TEST(ResamplingSource, AtASteadyRatioGivesTheFrameworkResamplersOutput) {
  struct Case {
    double ratio;
    int ticks;
    bool unfiltered;  // within 1 ± 0.0001 neither side filters: the very same frames
  };
  const Case cases[] = {{0.5, 1000, false}, {0.91875, 1000, false}, {0.99995, 1000, true},
                        {1.0, 1000, true},  {1.00005, 1000, true},  {2.0, 1000, false},
                        {20.0, 200, false}, {918.75, 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    CacheAudioSource ours(Noise().get()), theirs(Noise().get());
    ResamplingSource resampler(&ours, 2);
    resampler.Prepare(kTick, c.ratio);
    juce::ResamplingAudioSource peer(&theirs, false, 2);
    peer.setResamplingRatio(c.ratio);
    peer.prepareToPlay(kTick, 48000.0);
    const auto got = Render(resampler, {c.ratio}, c.ticks, kTick);

    juce::AudioBuffer<float> buffer(2, kTick);
    float largest = 0.0f, peak = 0.0f;
    for (int t = 0; t < c.ticks; ++t) {
      peer.getNextAudioBlock(juce::AudioSourceChannelInfo(buffer));
      for (int ch = 0; ch < 2; ++ch) {
        for (int i = 0; i < kTick; ++i) {
          const float expected = buffer.getSample(ch, i);
          const float value = got[static_cast<std::size_t>(ch * c.ticks * kTick + t * kTick + i)];
          largest = std::max(largest, std::abs(value - expected));
          peak = std::max(peak, std::abs(expected));
        }
      }
    }
    EXPECT_GT(peak, 0.05f);
    if (c.unfiltered)
      EXPECT_EQ(largest, 0.0f);
    else
      EXPECT_LT(largest, 1e-6f) << "the same filter, in another form";
  }
}

TEST(ResamplingSource, TheOutputDependsNeitherOnTheBlocksNorOnThePreparedRoom) {
  // Through both filters, the band between and a stop, up to a ratio above the prepared room.
  const std::vector<double> ratios = {0.3, 0.9999, 1.0, 1.00005, 1.02, 0.97,   1.3,
                                      5.0, 0.0,    2.0, 918.75,  0.4,  0.91875};
  constexpr int kTicks = 52;
  CacheAudioSource referenceSource(Noise().get());
  ResamplingSource reference(&referenceSource, 2);
  reference.Prepare(kTick, 918.75);
  const auto expected = Render(reference, ratios, kTicks, kTick);

  struct Case {
    const char* what;
    int preparedFrames;
    double preparedRatio;
    int block;
  };
  const Case cases[] = {
      {"single frames", kTick, 918.75, 1},
      {"blocks of 7", kTick, 918.75, 7},
      {"halves", kTick, 918.75, kTick / 2},
      {"room for 16 frames at ratio 1", 16, 1.0, kTick},
      {"room for one frame, blocks of 5", 1, 0.0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CacheAudioSource source(Noise().get());
    ResamplingSource resampler(&source, 2);
    resampler.Prepare(c.preparedFrames, c.preparedRatio);
    EXPECT_EQ(Render(resampler, ratios, kTicks, c.block), expected);
    EXPECT_EQ(source.getNextReadPosition(), referenceSource.getNextReadPosition());
  }
}

TEST(ResamplingSource, ARatioMovingAcrossOneLeavesNothingNearHalfTheRate) {
  // A scrub's ratio moves every millisecond: here it swings between two values tick by tick.
  struct Case {
    double low, high;
  };
  const Case cases[] = {
      {0.99, 1.01},   // across 1: the output's filter, then the input's
      {0.9, 1.1},     // wider
      {0.98, 0.995},  // the output's filter alone, its cut-off moving near the half rate
      {1.02, 1.05},   // the input's filter alone
      {1.001, 1.3},   // a jump of the cut-off from the half rate and back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << " / " << c.high);
    CacheAudioSource source(Tone().get());
    ResamplingSource resampler(&source, 2);
    resampler.Prepare(kTick, 2.0);
    const auto out = Render(resampler, {c.low, c.high}, 2000, kTick);
    const std::vector<float> left(out.begin(), out.begin() + 2000 * kTick);
    EXPECT_GT(corvane::test::ToneAmplitude(left, 440.0 / 48000.0 * (c.low + c.high) / 2.0), 0.2);
    // The 0.5 tone's own images from the interpolation lie far below this.
    EXPECT_LT(corvane::test::PeakAbove(left, 48000.0, 16000.0, 4800), 2.5e-3);
  }
}

TEST(ResamplingSource, UnpreparedOrReleasedRendersSilence) {
  for (const bool released : {false, true}) {
    SCOPED_TRACE(released);
    CacheAudioSource source(Tone().get());
    ResamplingSource resampler(&source, 2);
    if (released) {
      resampler.Prepare(kTick, 1.0);
      resampler.Release();
    }
    EXPECT_FALSE(resampler.IsPrepared());
    juce::AudioBuffer<float> buffer(2, 64);
    for (int ch = 0; ch < 2; ++ch)
      for (int i = 0; i < 64; ++i) buffer.setSample(ch, i, 1.0f);
    resampler.Render(juce::AudioSourceChannelInfo(buffer));
    EXPECT_EQ(buffer.getMagnitude(0, 64), 0.0f);
    EXPECT_EQ(source.getNextReadPosition(), 0);
  }
}

}  // namespace
}  // namespace corvane::quillfin::engine
