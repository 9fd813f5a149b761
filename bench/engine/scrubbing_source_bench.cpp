// The scrubbing source per 512-frame block at 48 kHz over a 44.1 kHz song, held at 1, 20, 158 and
// 1,000 s/s (the clamp), against the framework's resampler alone reading the same song at the same
// ratio. The drag's start (the smoother settling on the speed) is rendered untimed; at the clamp
// a far target holds the velocity at 1,000 s/s from the first tick. "budget" is the share of the
// block's 10.67 ms that one block takes.
#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>

#include "corvane/audio/cache/audio_cache.h"
#include "corvane/engine/scrubbing_audio_source.h"

namespace {

using corvane::quillfin::engine::CacheAudioSource;
using corvane::quillfin::engine::ScrubbingAudioSource;

// Both benchmarks pull blocks from the one shared song through a CacheAudioSource of their own, so
// they differ in what sits on top of it. The scrubbing run steers by a target position in song
// seconds, which must be moved on before each block to hold a speed below the clamp; the resampler
// run sets a fixed ratio once. Either run goes back to one second into the song after reading past
// 108 s, so any number of iterations fits into two minutes.
constexpr double kSongRate = 44100.0;
constexpr double kOutputRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kSongSeconds = 120.0;
constexpr double kBlockSeconds = kBlock / kOutputRate;

// Two minutes of stereo noise, made once.
const corvane::audio::AudioCache& Song() {
  // The first caller fills the cache while it sets up, before its timed loop. The song has 120 *
  // 44,100 = 5,292,000 frames, so the last of the 646 chunks holds 8,160 frames and the count has
  // to be cut to fit.
  static const std::shared_ptr<corvane::audio::AudioCache> song = [] {
    const auto frames = static_cast<std::uint64_t>(kSongSeconds * kSongRate);
    auto cache = std::make_shared<corvane::audio::AudioCache>("noise", kSongRate, frames, 0, 8192);
    corvane::audio::AudioBuffer chunk(2, 8192);
    std::uint32_t state = 1;
    for (std::uint64_t first = 0; first < frames; first += 8192) {
      const std::uint64_t count = std::min<std::uint64_t>(8192, frames - first);
      for (std::uint64_t c = 0; c < 2; ++c)
        for (std::uint64_t i = 0; i < count; ++i) {
          // Unsigned overflow wraps, which the generator relies on. The state runs on from one
          // channel to the next, so left and right differ.
          state = state * 1664525u + 1013904223u;
          // The top 24 bits fit a float exactly; dividing by 2^24 and subtracting a half gives
          // samples from -0.5 up to but not including 0.5.
          chunk.GetChannel(c)[i] = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        }
      cache->GetAudioChunkCache().Write(
          first, corvane::audio::AudioBufferView::FrameRange(corvane::audio::AudioBufferView(chunk),
                                                             0, count));
    }
    return cache;
  }();
  return *song;
}

void BM_ScrubbingSource(benchmark::State& state) {
  const double speed = static_cast<double>(state.range(0));
  const bool clamp = speed >= ScrubbingAudioSource::kMaxVelocity;
  CacheAudioSource cacheSource(&Song());
  ScrubbingAudioSource source(&cacheSource, kSongRate);
  source.prepareToPlay(kBlock, kOutputRate);
  juce::AudioBuffer<float> block(2, kBlock);
  const juce::AudioSourceChannelInfo info(block);
  double target = 0.0;
  // Below the clamp this makes 29 untimed blocks of 10.67 ms; at 20 s/s each moves the target by
  // 0.213 s. At the clamp it is zero and the loop in start does not run.
  const double settle = clamp ? 0.0 : 0.3;  // seconds of output
  auto start = [&] {
    target = 1.0;
    source.Restart(target);
    if (clamp) source.SetTargetPosition(1.0e9);
    for (double t = 0.0; t < settle; t += kBlockSeconds) {
      target += speed * kBlockSeconds;
      source.SetTargetPosition(target);
      source.getNextAudioBlock(info);
    }
  };
  start();
  for (auto _ : state) {
    if (!clamp) {
      target += speed * kBlockSeconds;
      source.SetTargetPosition(target);
    }
    source.getNextAudioBlock(info);
    benchmark::DoNotOptimize(block.getReadPointer(0));
    // The check follows the block, so the 12 s margin must exceed what one block can cover. At
    // 1,000 s/s that is 10.67 s: a block begun just below 108 s ends near 118.7 s, still inside
    // the song.
    if (source.getNextReadPosition() >
        static_cast<juce::int64>((kSongSeconds - 12.0) * kSongRate)) {
      // start renders the settling blocks again, which must not count towards the time per block.
      state.PauseTiming();
      start();
      state.ResumeTiming();
    }
  }
  state.counters["ratio"] = source.GetResamplingRatio();
  // The inverted rate is the time taken divided by the audio time made: a block that takes 1.067
  // ms gives 0.1.
  state.counters["budget"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlockSeconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_JuceResamplerAlone(benchmark::State& state) {
  const double speed = static_cast<double>(state.range(0));
  CacheAudioSource cacheSource(&Song());
  // False leaves the ownership of cacheSource here, as it lives on the stack.
  juce::ResamplingAudioSource resampler(&cacheSource, false, 2);
  // The ratio is input frames per output frame: 0.91875 at 1 s/s and 918.75 at 1,000 s/s.
  resampler.setResamplingRatio(speed * kSongRate / kOutputRate);
  resampler.prepareToPlay(kBlock, kOutputRate);
  juce::AudioBuffer<float> block(2, kBlock);
  const juce::AudioSourceChannelInfo info(block);
  cacheSource.setNextReadPosition(static_cast<juce::int64>(kSongRate));
  for (auto _ : state) {
    resampler.getNextAudioBlock(info);
    benchmark::DoNotOptimize(block.getReadPointer(0));
    if (cacheSource.getNextReadPosition() >
        static_cast<juce::int64>((kSongSeconds - 12.0) * kSongRate)) {
      cacheSource.setNextReadPosition(static_cast<juce::int64>(kSongRate));
      // Without the flush, input buffered before the jump would run into the audio after it.
      resampler.flushBuffers();
    }
  }
  state.counters["budget"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlockSeconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ScrubbingSource)->Arg(1)->Arg(20)->Arg(158)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JuceResamplerAlone)
    ->Arg(1)
    ->Arg(20)
    ->Arg(158)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
