// Onset features and the tempo tracker over five minutes of stereo 44.1 kHz audio, fed in the
// analysis job's 8192-frame blocks. The counter "audio_s_per_cpu_s" is the figure that matters.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "onset_chain.h"

namespace {

constexpr std::size_t kFrames = 5 * 60 * 44100;

// Clicks at 120 BPM over noise, so that the tracker finds candidates to keep.
const std::vector<std::vector<float>>& Song() {
  static const std::vector<std::vector<float>> song = [] {
    std::vector<std::vector<float>> channels(2, std::vector<float>(kFrames));
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (std::size_t i = 0; i < kFrames; ++i) {
      const std::size_t inBeat = i % 22050;
      const float click = inBeat < 600 ? 0.8f * std::sin(0.14f * inBeat) : 0.0f;
      channels[0][i] = click + noise(random);
      channels[1][i] = click + noise(random);
    }
    return channels;
  }();
  return song;
}

void BM_OnsetFeaturesAndTempoTracker_FiveMinutesStereo(benchmark::State& state) {
  const auto& song = Song();
  for (auto _ : state) {
    corvane::analysis::onset_test::OnsetChain chain(44100);
    for (std::size_t start = 0; start < kFrames; start += 8192) {
      corvane::analysis::AnalysisBlock block;
      block.frames = static_cast<std::uint32_t>(std::min<std::size_t>(8192, kFrames - start));
      block.channelCount = 2;
      block.channels[0] = song[0].data() + start;
      block.channels[1] = song[1].data() + start;
      chain.Process(block);
    }
    chain.Finish();
    benchmark::DoNotOptimize(chain.indices.data());
  }
  state.counters["audio_s_per_cpu_s"] = benchmark::Counter(
      static_cast<double>(kFrames) / 44100.0 * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_OnsetFeaturesAndTempoTracker_FiveMinutesStereo)->Unit(benchmark::kMillisecond);

}  // namespace
