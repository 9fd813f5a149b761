// Key analysis over five minutes of stereo chords at 44.1 kHz, fed in blocks of 8192 frames as
// the analysis job hands them over; and the chromagram alone, one spectrum per iteration.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "corvane/analysis/key/key_analyser.h"

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kFrames = std::size_t{5} * 60 * kRate;
constexpr std::uint32_t kBlock = 8192;

// Chords of four tones with three harmonics each, I-IV-V-I in C major, half a second each.
const std::vector<std::vector<float>>& Song() {
  static const std::vector<std::vector<float>> song = [] {
    std::vector<std::vector<float>> channels(2, std::vector<float>(kFrames));
    const double chords[4][4] = {{130.81, 261.63, 329.63, 392.00},
                                 {174.61, 349.23, 440.00, 523.25},
                                 {196.00, 392.00, 493.88, 587.33},
                                 {130.81, 261.63, 329.63, 392.00}};
    for (std::size_t i = 0; i < kFrames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double* chord = chords[static_cast<std::size_t>(t * 2.0) % 4];
      double value = 0.0;
      for (int n = 0; n < 4; ++n) {
        for (int h = 1; h <= 3; ++h) value += std::sin(2.0 * M_PI * chord[n] * h * t) / (4.0 * h);
      }
      channels[0][i] = static_cast<float>(0.3 * value);
      channels[1][i] = static_cast<float>(0.25 * value);
    }
    return channels;
  }();
  return song;
}

void BM_KeyAnalysis_FiveMinutes(benchmark::State& state) {
  const std::vector<std::vector<float>>& song = Song();
  for (auto _ : state) {
    corvane::analysis::KeyAnalyser analyser(kRate);
    for (std::size_t start = 0; start < kFrames; start += kBlock) {
      corvane::analysis::AnalysisBlock block;
      block.frames = static_cast<std::uint32_t>(std::min<std::size_t>(kBlock, kFrames - start));
      block.channelCount = 2;
      block.channels[0] = song[0].data() + start;
      block.channels[1] = song[1].data() + start;
      analyser.Process(block);
    }
    benchmark::DoNotOptimize(analyser.GetKey());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFrames / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KeyAnalysis_FiveMinutes)->Unit(benchmark::kMillisecond);

void BM_Chromagram_AddEnergy(benchmark::State& state) {
  corvane::analysis::KeyAnalyserParams params(kRate);
  std::vector<float> power(params.fftSize / 2 + 1);
  for (std::size_t k = 0; k < power.size(); ++k) power[k] = 1.0f / static_cast<float>(k + 1);
  std::size_t added = 0;
  for (auto _ : state) {
    params.chromagram.AddEnergy(power.data(), power.size());
    // Keep the frame list at a song's size, as a five-minute song would.
    if (++added == 3230) {
      state.PauseTiming();
      benchmark::DoNotOptimize(params.chromagram.GetChroma());
      added = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Chromagram_AddEnergy);

}  // namespace
