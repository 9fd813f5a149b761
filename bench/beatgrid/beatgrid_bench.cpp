// The simplified tempo map of 5,400 beats (45 minutes at 120 BPM: a 1000-segment candidate
// search), the same with the candidates measured one by one as a reference, and the beatgrid
// analyser alone over five minutes of stereo 44.1 kHz clicks ("audio_s_per_cpu_s").
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "corvane/analysis/beatgrid/beatgrid_analyser.h"
#include "corvane/analysis/beatgrid/beatgrid_analysis.h"

namespace {

using corvane::analysis::BeatgridAnalysis;

// Beats around 120 BPM whose tempo drifts and jitters, so that the merging has work to do.
std::vector<double> DriftingBeats(std::size_t n) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> jitter(-0.008, 0.008);
  std::vector<double> t(n);
  double time = 0.3;
  for (std::size_t i = 0; i < n; ++i) {
    t[i] = time + jitter(random);
    time += 0.5 + 0.02 * std::sin(static_cast<double>(i) / 300.0);
  }
  return t;
}

void BM_SimplifiedTempoMap(benchmark::State& state) {
  const std::vector<double> beats = DriftingBeats(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(BeatgridAnalysis::BeatsToSimplifiedTempoMap(beats));
}
BENCHMARK(BM_SimplifiedTempoMap)->Arg(5400)->Arg(3600)->Unit(benchmark::kMillisecond);

// The candidates of 5,400 beats measured one segment at a time (MeasureSegment per pair).
void BM_CandidatesOneByOne(benchmark::State& state) {
  const std::vector<double> beats = DriftingBeats(5400);
  const auto segments =
      BeatgridAnalysis::SplitIntoSegments(beats, BeatgridAnalysis::GroupSize(beats.size()));
  for (auto _ : state) {
    double sum = 0.0;
    for (std::size_t p = 0; p < segments.size(); ++p) {
      for (std::size_t q = p + 1; q < segments.size(); ++q) {
        sum += BeatgridAnalysis::MeasureSegment(beats, segments[p].first, segments[q].last).error;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_CandidatesOneByOne)->Unit(benchmark::kMillisecond);

void BM_CandidatesTogether(benchmark::State& state) {
  const std::vector<double> beats = DriftingBeats(5400);
  const auto segments =
      BeatgridAnalysis::SplitIntoSegments(beats, BeatgridAnalysis::GroupSize(beats.size()));
  for (auto _ : state)
    benchmark::DoNotOptimize(BeatgridAnalysis::MeasureCandidates(segments, beats));
}
BENCHMARK(BM_CandidatesTogether)->Unit(benchmark::kMillisecond);

void BM_BeatgridAnalyser(benchmark::State& state) {
  constexpr std::uint32_t kRate = 44100;
  constexpr std::size_t kFrames = 5 * 60 * kRate;
  std::vector<float> left(kFrames), right(kFrames);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  for (std::size_t i = 0; i < kFrames; ++i) {
    const std::size_t inBeat = i % 22050;
    const float click =
        inBeat < 882 ? 0.5f * std::sin(2.0f * 3.14159265f * 1500.0f * inBeat / kRate) : 0.0f;
    left[i] = click + noise(random);
    right[i] = click + noise(random);
  }
  for (auto _ : state) {
    auto analyser = corvane::analysis::BeatgridAnalyser::Create(kRate, 70, 180);
    for (std::size_t start = 0; start < kFrames; start += 8192) {
      corvane::analysis::AnalysisBlock block;
      block.frames = static_cast<std::uint32_t>(std::min<std::size_t>(8192, kFrames - start));
      block.channelCount = 2;
      block.channels[0] = left.data() + start;
      block.channels[1] = right.data() + start;
      analyser->Process(block);
    }
    benchmark::DoNotOptimize(corvane::analysis::BeatgridAnalyser::Finish(std::move(analyser)));
  }
  state.counters["audio_s_per_cpu_s"] =
      benchmark::Counter(300.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BeatgridAnalyser)->Unit(benchmark::kMillisecond);

}  // namespace
