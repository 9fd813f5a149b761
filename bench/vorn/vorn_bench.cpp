// Output frames per second of one stereo voice at 44.1 kHz: the Vorn time stretch in 512-frame
// host blocks, and librubberband in real-time mode with its faster (R2) and finer (R3) engines on
// the same audio, speed and key. Each iteration renders one second of output. The last benchmark
// starts 16 voices together and renders 64-frame blocks, so that their hops fall in the same block;
// it reports the worst block's time against the block's real-time budget.
#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/sample_definition.h"
#include "corvane/audio/sampler/vorn_audio_source.h"

namespace {

using corvane::audio::AudioBuffer;
using corvane::audio::AudioBufferView;

constexpr double kRate = 44100.0;
constexpr std::uint64_t kOutputFrames = 44100;
constexpr std::uint64_t kBlock = 512;
// Four seconds of input leave room for the fastest case: starting 0.2 s in at speed 1.25, one
// second of output uses about 1.25 s of input and ends near 1.45 s.
constexpr std::uint64_t kInputFrames = 4 * 44100;

struct Case {
  double speed;
  double pitch;
};
// The benchmarks pick a case by index, through ranges 0 to 2 and v % 3, so a case added here needs
// those changed too. The last pitch is the ratio 2^(7/12).
const Case kCases[] = {{0.8, 1.0}, {1.25, 1.0}, {1.0, 1.4983070768766815}};  // the last: +7

// Tones, a chord's worth in each channel, over quiet noise.
const AudioBuffer& Input() {
  // Built once, on the first call, which each benchmark makes before its timed loop. The fixed
  // seed gives the same noise on every run, and three tones of 0.2 plus 0.05 of noise peak below
  // 0.65.
  static const AudioBuffer input = [] {
    AudioBuffer x(2, kInputFrames);
    std::mt19937 random(5164);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    const double pi = std::acos(-1.0);
    for (std::uint64_t i = 0; i < kInputFrames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      x.GetChannel(0)[i] =
          static_cast<float>(0.2 * std::sin(2 * pi * 220 * t) + 0.2 * std::sin(2 * pi * 277.2 * t) +
                             0.2 * std::sin(2 * pi * 329.6 * t)) +
          noise(random);
      x.GetChannel(1)[i] =
          static_cast<float>(0.2 * std::sin(2 * pi * 440 * t) + 0.2 * std::sin(2 * pi * 554.4 * t) +
                             0.2 * std::sin(2 * pi * 1318.5 * t)) +
          noise(random);
    }
    return x;
  }();
  return input;
}

std::shared_ptr<corvane::audio::AudioCacheSample> Sample() {
  static const std::shared_ptr<corvane::audio::AudioCacheSample> sample = [] {
    auto cache =
        std::make_shared<corvane::audio::AudioCache>("bench", kRate, kInputFrames, 0, 8192);
    // The cast only serves to build the view. The buffer itself is declared const, so writing
    // through that view would be undefined behaviour.
    AudioBuffer& input = const_cast<AudioBuffer&>(Input());
    cache->GetAudioChunkCache().Write(0, AudioBufferView(input));
    return std::make_shared<corvane::audio::AudioCacheSample>(
        cache, corvane::audio::GetDefaultSampleDefinition());
  }();
  return sample;
}

void BM_Vorn(benchmark::State& state) {
  const Case c = kCases[state.range(0)];
  corvane::audio::VornAudioSource source;
  source.Prepare(kBlock, kRate);
  source.SetSample(Sample());
  source.SetSpeed(c.speed);
  source.SetPitchRatio(c.pitch);
  AudioBuffer out(2, kBlock);
  const AudioBufferView view(out);
  for (auto _ : state) {
    // Going back to the same position makes every iteration render the same stretch of input; the
    // seek is part of the measured time.
    source.SetPosition(0.2);
    for (std::uint64_t done = 0; done < kOutputFrames; done += kBlock) {
      // 44100 is not a multiple of 512: after 86 full blocks the last one is cut to 68 frames, so
      // the item count below is exact.
      source.Render(AudioBufferView::FrameRange(view, 0, std::min(kBlock, kOutputFrames - done)));
    }
    benchmark::DoNotOptimize(out.GetChannel(0)[0]);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kOutputFrames));
  // An iteration renders one second of audio, so iterations per second of measured time is the
  // multiple of real time: 100 iterations in 0.5 s give 200.
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Vorn)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void RubberBand(benchmark::State& state, RubberBand::RubberBandStretcher::Options engine) {
  const Case c = kCases[state.range(0)];
  using Stretcher = RubberBand::RubberBandStretcher;
  // The library takes a time ratio, output length over input length, hence the reciprocal: speed
  // 0.8 becomes 1.25.
  Stretcher stretcher(static_cast<size_t>(kRate), 2, Stretcher::OptionProcessRealTime | engine,
                      1.0 / c.speed, c.pitch);
  stretcher.setMaxProcessSize(kBlock);
  const AudioBuffer& input = Input();
  AudioBuffer out(2, kBlock);
  float* outputs[2] = {out.GetChannel(0), out.GetChannel(1)};
  for (auto _ : state) {
    // Only the read position goes back to frame 8820; the stretcher keeps its buffered audio, so
    // later iterations do not start it from empty.
    std::uint64_t read = static_cast<std::uint64_t>(0.2 * kRate);
    for (std::uint64_t done = 0; done < kOutputFrames;) {
      const std::uint64_t want = std::min(kBlock, kOutputFrames - done);
      while (stretcher.available() < static_cast<int>(want)) {
        // At least one frame is fed even when the stretcher asks for none, so the wait for output
        // always advances; the upper bound keeps to the maximum process size set above.
        const std::uint64_t n = std::min<std::uint64_t>(
            std::max<std::size_t>(stretcher.getSamplesRequired(), 1), kBlock);
        // A block that would pass the end restarts at frame 0 instead of being split.
        if (read + n > kInputFrames) read = 0;
        const float* inputs[2] = {input.GetChannel(0) + read, input.GetChannel(1) + read};
        stretcher.process(inputs, n, false);
        read += n;
      }
      // retrieve may return fewer frames than wanted, so progress counts what it returned.
      done += stretcher.retrieve(outputs, want);
    }
    benchmark::DoNotOptimize(out.GetChannel(0)[0]);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kOutputFrames));
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RubberBandR2(benchmark::State& state) {
  RubberBand(state, RubberBand::RubberBandStretcher::OptionEngineFaster);
}
void BM_RubberBandR3(benchmark::State& state) {
  RubberBand(state, RubberBand::RubberBandStretcher::OptionEngineFiner);
}
BENCHMARK(BM_RubberBandR2)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RubberBandR3)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// 16 voices seek together, so their hops come due in the same 64-frame blocks.
void BM_SixteenVoicesWorstBlock(benchmark::State& state) {
  constexpr int kVoices = 16;
  constexpr std::uint64_t kSmallBlock = 64;
  std::vector<std::unique_ptr<corvane::audio::VornAudioSource>> voices;
  for (int v = 0; v < kVoices; ++v) {
    voices.push_back(std::make_unique<corvane::audio::VornAudioSource>());
    voices.back()->Prepare(kSmallBlock, kRate);
    voices.back()->SetSample(Sample());
    // The cases are dealt out in turn: six voices get the first, five each of the others.
    voices.back()->SetSpeed(kCases[v % 3].speed);
    voices.back()->SetPitchRatio(kCases[v % 3].pitch);
  }
  AudioBuffer out(2, kSmallBlock);
  const AudioBufferView view(out);
  double worst = 0.0;
  for (auto _ : state) {
    for (auto& voice : voices) voice->SetPosition(0.5);
    // Every block is full here, so 690 blocks render slightly more than one second.
    for (std::uint64_t done = 0; done < kOutputFrames; done += kSmallBlock) {
      const auto start = std::chrono::steady_clock::now();
      for (auto& voice : voices) voice->Render(view);
      const std::chrono::duration<double, std::micro> took =
          std::chrono::steady_clock::now() - start;
      // The maximum runs over all blocks of all iterations, and being wall-clock time it includes
      // any wait for the processor.
      worst = std::max(worst, took.count());
    }
    benchmark::DoNotOptimize(out.GetChannel(0)[0]);
  }
  state.counters["worst_block_us"] = worst;
  // 64 frames at 44.1 kHz last about 1451 microseconds.
  state.counters["budget_us"] = 1e6 * static_cast<double>(kSmallBlock) / kRate;
}
// A fixed count keeps the number of blocks behind the maximum the same from run to run, as more
// blocks would give outliers more chances.
BENCHMARK(BM_SixteenVoicesWorstBlock)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
