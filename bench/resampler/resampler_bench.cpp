// Output frames per second of stereo resampling at steps 0.5, 0.91875, 1.5, 2 and 4 (input frames
// per output frame): the audio cache source in 512-frame host blocks, libsamplerate's fastest sinc
// and linear converters, and soxr at quick and medium quality, each producing one second of
// 44.1 kHz output per iteration from the same noise. The source's direct read (step 1) is set
// against copying the same frames with memcpy; loops of a few to thousands of frames.
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/audio_cache_source.h"
#include "corvane/audio/sampler/sample_definition.h"

namespace {

using corvane::audio::AudioBuffer;
using corvane::audio::AudioBufferView;

constexpr std::uint64_t kOutputFrames = 44100;
constexpr std::uint64_t kBlock = 512;
// The spare 8192 frames cover the block loops, which round 44100 up to 87 whole blocks: 44544
// output frames, at step 4 taking 178176 of the 184592 input frames here.
constexpr std::uint64_t kInputFrames = 4 * kOutputFrames + 8192;  // enough for a step of 4
// The benchmarks pass an index into this table as their argument, so its length and the
// DenseRange(0, 4) registrations must change together.
const double kSteps[] = {0.5, 0.91875, 1.5, 2.0, 4.0};

// Built on the first call and shared by reference afterwards. The fixed seed repeats the same
// noise from run to run, with frame i at x[2 * i] for the left channel and x[2 * i + 1] for the
// right.
const std::vector<float>& Interleaved() {
  static const std::vector<float> samples = [] {
    std::mt19937 random(5161);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> x(2 * kInputFrames);
    for (float& v : x) v = value(random);
    return x;
  }();
  return samples;
}

// The same noise split into planar channels and placed in a cache, so that the source and the
// library converters resample identical input. The benchmarks call this before their timed loop,
// which keeps the cost of filling the cache out of the figures.
std::shared_ptr<corvane::audio::AudioCacheSample> Sample() {
  static const std::shared_ptr<corvane::audio::AudioCacheSample> sample = [] {
    auto cache =
        std::make_shared<corvane::audio::AudioCache>("bench", 44100.0, kInputFrames, 0, 8192);
    AudioBuffer planar(2, kInputFrames);
    const std::vector<float>& x = Interleaved();
    for (std::uint64_t i = 0; i < kInputFrames; ++i) {
      planar.GetChannel(0)[i] = x[2 * i];
      planar.GetChannel(1)[i] = x[2 * i + 1];
    }
    // The whole input is written before the sample is made, so the frames the benchmarks step
    // through are already in the cache.
    cache->GetAudioChunkCache().Write(0, AudioBufferView(planar));
    return std::make_shared<corvane::audio::AudioCacheSample>(
        cache, corvane::audio::GetDefaultSampleDefinition());
  }();
  return sample;
}

void BM_AudioCacheSource(benchmark::State& state) {
  const double step = kSteps[state.range(0)];
  corvane::audio::AudioCacheSource source;
  // The rate equals the cache's 44100, which leaves the pitch ratio alone to set the step.
  source.Prepare(kBlock, 44100.0);
  source.SetSample(Sample());
  source.SetPitchRatio(step);
  AudioBuffer out(2, kBlock);
  const AudioBufferView view(out);
  for (auto _ : state) {
    // Rewinding keeps iterations alike and within the input: a second pass at step 4 without it
    // would need 356352 frames, more than the cache holds.
    source.SetPosition(0.0);
    for (std::uint64_t done = 0; done < kOutputFrames; done += kBlock) source.Render(view);
    benchmark::DoNotOptimize(out.GetChannel(0));
  }
  state.SetLabel("step " + std::to_string(step));
  // Items are output frames whatever the step, so the rates of the source and the library
  // converters compare directly.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kOutputFrames));
}
BENCHMARK(BM_AudioCacheSource)->DenseRange(0, 4);

// Shared body for both converter types. Unlike the source, which renders in host blocks, it
// converts the whole second in one call on interleaved samples.
void LibSampleRate(benchmark::State& state, int converter) {
  const double step = kSteps[state.range(0)];
  int error = 0;
  SRC_STATE* src = src_new(converter, 2, &error);
  std::vector<float> out(2 * kOutputFrames);
  const std::vector<float>& in = Interleaved();
  for (auto _ : state) {
    // Clears the filter history left by the previous iteration, so that the conversion starts as a
    // new stream.
    src_reset(src);
    SRC_DATA data{};
    data.data_in = in.data();
    // Input needed for one second of output, rounded up, plus 64 frames for the filter to read
    // beyond the last position. Step 0.91875 gives 40516.875, hence 40517 + 64 = 40581.
    data.input_frames = static_cast<long>(std::ceil(kOutputFrames * step) + 64);
    data.data_out = out.data();
    data.output_frames = static_cast<long>(kOutputFrames);
    // The library wants output over input, the inverse of the step: step 2 becomes 0.5.
    data.src_ratio = 1.0 / step;
    src_process(src, &data);
    benchmark::DoNotOptimize(out.data());
  }
  src_delete(src);
  state.SetLabel("step " + std::to_string(step));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kOutputFrames));
}
void BM_LibSampleRate_SincFastest(benchmark::State& state) {
  LibSampleRate(state, SRC_SINC_FASTEST);
}
void BM_LibSampleRate_Linear(benchmark::State& state) { LibSampleRate(state, SRC_LINEAR); }
BENCHMARK(BM_LibSampleRate_SincFastest)->DenseRange(0, 4);
BENCHMARK(BM_LibSampleRate_Linear)->DenseRange(0, 4);

void Soxr(benchmark::State& state, unsigned long quality) {
  const double step = kSteps[state.range(0)];
  // Interleaved float on both sides, the layout that Interleaved() supplies.
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t settings = soxr_quality_spec(quality, 0);
  soxr_error_t error = nullptr;
  // The step is expressed through the input rate: step 2 converts 88200 to 44100 and so takes two
  // input frames per output frame.
  soxr_t soxr = soxr_create(44100.0 * step, 44100.0, 2, &error, &io, &settings, nullptr);
  std::vector<float> out(2 * kOutputFrames);
  const std::vector<float>& in = Interleaved();
  for (auto _ : state) {
    // Drops the signal state but keeps the configuration, so creating the resampler stays outside
    // the timing.
    soxr_clear(soxr);
    std::size_t used = 0;
    std::size_t made = 0;
    soxr_process(soxr, in.data(), static_cast<std::size_t>(std::ceil(kOutputFrames * step) + 64),
                 &used, out.data(), kOutputFrames, &made);
    benchmark::DoNotOptimize(out.data());
  }
  soxr_delete(soxr);
  state.SetLabel("step " + std::to_string(step));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kOutputFrames));
}
void BM_Soxr_Quick(benchmark::State& state) { Soxr(state, SOXR_QQ); }
void BM_Soxr_Medium(benchmark::State& state) { Soxr(state, SOXR_MQ); }
BENCHMARK(BM_Soxr_Quick)->DenseRange(0, 4);
BENCHMARK(BM_Soxr_Medium)->DenseRange(0, 4);

// Sets no pitch ratio, so the source keeps its initial one. BM_Memcpy_Bound moves the same number
// of frames in the same blocks and is the figure to compare with.
void BM_AudioCacheSource_Direct(benchmark::State& state) {
  corvane::audio::AudioCacheSource source;
  source.Prepare(kBlock, 44100.0);
  source.SetSample(Sample());
  AudioBuffer out(2, kBlock);
  const AudioBufferView view(out);
  for (auto _ : state) {
    source.SetPosition(0.0);
    for (std::uint64_t done = 0; done < kOutputFrames; done += kBlock) source.Render(view);
    benchmark::DoNotOptimize(out.GetChannel(0));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kOutputFrames));
}
BENCHMARK(BM_AudioCacheSource_Direct);

// A loop of range(0) frames at step 0.91875, from its start: short loops wrap every few frames,
// and each wrap ends the source's chunk there.
void BM_AudioCacheSource_Looped(benchmark::State& state) {
  const std::int64_t length = state.range(0);
  corvane::audio::AudioCacheSource source;
  source.Prepare(kBlock, 44100.0);
  source.SetSample(Sample());
  source.SetPitchRatio(kSteps[1]);
  source.SetLoop(1000, 1000 + length);
  AudioBuffer out(2, kBlock);
  const AudioBufferView view(out);
  for (auto _ : state) {
    // SetPosition takes seconds while SetLoop takes frames, so the division puts the start exactly
    // on the loop's first frame, 1000.
    source.SetPosition(1000.0 / 44100.0);
    for (std::uint64_t done = 0; done < kOutputFrames; done += kBlock) source.Render(view);
    benchmark::DoNotOptimize(out.GetChannel(0));
  }
  state.SetLabel("loop of " + std::to_string(length) + " frames");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kOutputFrames));
}
// At this step a one-frame loop wraps at nearly each output frame, while 3000 frames last about
// 3265 output frames, more than six blocks.
BENCHMARK(BM_AudioCacheSource_Looped)->Arg(1)->Arg(4)->Arg(32)->Arg(3000);

void BM_Memcpy_Bound(benchmark::State& state) {
  AudioBuffer planar(2, kInputFrames);
  AudioBuffer out(2, kBlock);
  for (auto _ : state) {
    for (std::uint64_t done = 0; done < kOutputFrames; done += kBlock) {
      for (std::uint64_t c = 0; c < 2; ++c) {
        std::memcpy(out.GetChannel(c), planar.GetChannel(c) + done, kBlock * sizeof(float));
      }
      // Inside the block loop, because the next block overwrites the same buffer and the compiler
      // could otherwise drop the earlier copies.
      benchmark::DoNotOptimize(out.GetChannel(0));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kOutputFrames));
}
BENCHMARK(BM_Memcpy_Bound);

}  // namespace
