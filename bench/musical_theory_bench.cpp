// Tempo-map conversions on maps of 1 and 1,000 markers. The peer is the same conversion found by a
// linear walk over the markers, the simple form a binary search replaces.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "corvane/musical_theory/tempo_map.h"
#include "corvane/musical_theory/tick_conversion.h"

namespace {

using corvane::musical_theory::DefaultTimeSignature;
using corvane::musical_theory::TempoMap;
using corvane::musical_theory::TempoMarker;

TempoMap MakeMap(int markers) {
  TempoMap map(120.0, 0.25, DefaultTimeSignature);
  for (int i = 1; i < markers; ++i) map.AddTempoMarker(i * 0.5, 100.0 + i % 40, 0.25);
  return map;
}

// Query positions spread over the map, precomputed so the loop measures conversions only.
std::vector<double> Times(const TempoMap& map) {
  const double end = map.GetTempoMarkers().back().seconds + 1.0;
  std::vector<double> times(1024);
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double golden = static_cast<double>(i) * 0.6180339887;
    times[i] = end * (golden - static_cast<double>(static_cast<long>(golden)));
  }
  return times;
}

void BM_SecondsToTicks(benchmark::State& state) {
  const TempoMap map = MakeMap(static_cast<int>(state.range(0)));
  const std::vector<double> times = Times(map);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(map.SecondsToTicks(times[i++ & 1023]));
}

void BM_TicksToSeconds(benchmark::State& state) {
  const TempoMap map = MakeMap(static_cast<int>(state.range(0)));
  std::vector<std::int64_t> ticks;
  for (double t : Times(map)) ticks.push_back(map.SecondsToTicks(t));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(map.TicksToSeconds(ticks[i++ & 1023]));
}

std::int64_t LinearSecondsToTicks(const std::vector<TempoMarker>& markers, double seconds) {
  std::size_t m = 0;
  while (m + 1 < markers.size() && markers[m + 1].seconds <= seconds) ++m;
  const TempoMarker& marker = markers[m];
  return marker.ticks + corvane::musical_theory::SecondsToTicks(seconds - marker.seconds,
                                                                marker.bpm, marker.beatNoteValue);
}

void BM_LinearSecondsToTicks(benchmark::State& state) {
  const TempoMap map = MakeMap(static_cast<int>(state.range(0)));
  const std::vector<double> times = Times(map);
  std::size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(LinearSecondsToTicks(map.GetTempoMarkers(), times[i++ & 1023]));
}

void BM_BeatTimeStampsInRange(benchmark::State& state) {
  const TempoMap map = MakeMap(static_cast<int>(state.range(0)));
  std::vector<double> times;
  times.reserve(64);
  std::uint64_t beatInBar = 0;
  std::size_t count = 0;
  double from = 0.0;
  // Both maps are walked over the same 500 seconds (the span of the 1,000-marker map), so the
  // cases differ only in the number of markers.
  constexpr double kSpan = 500.0;
  constexpr double kBlock = 0.0116;  // one 512-frame block at 44.1 kHz
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        map.GetBeatTimeStampsInRange(from, from + kBlock, times, beatInBar, count));
    from = from + kBlock < kSpan ? from + kBlock : 0.0;
  }
}

BENCHMARK(BM_SecondsToTicks)->Arg(1)->Arg(1000);
BENCHMARK(BM_LinearSecondsToTicks)->Arg(1)->Arg(1000);
BENCHMARK(BM_TicksToSeconds)->Arg(1)->Arg(1000);
BENCHMARK(BM_BeatTimeStampsInRange)->Arg(1)->Arg(1000);

}  // namespace
