// ChunkCache::Read of 512 stereo frames, the audio thread's block: alone, across a chunk border,
// and while another thread keeps writing into a different chunk of the same cache.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "corvane/audio/cache/chunk_cache.h"

namespace corvane::audio {
namespace {

constexpr std::uint64_t kChunk = 8192;
constexpr std::uint64_t kTotal = 10 * kChunk;

ChunkCache& FilledCache() {
  static ChunkCache cache(kChunk, kTotal, 2);
  static const bool filled = [] {
    AudioBuffer all(2, kTotal);
    cache.Write(0, AudioBufferView(all));
    return true;
  }();
  (void)filled;
  return cache;
}

void ReadBlock(benchmark::State& state) {
  ChunkCache& cache = FilledCache();
  AudioBuffer block(2, 512);
  AudioBufferView view(block);
  const std::uint64_t first = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.Read(first, view));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 512);
}
// Inside chunk 1, and across the border of chunks 1 and 2.
BENCHMARK(ReadBlock)->Arg(kChunk + 1000)->Arg(2 * kChunk - 256);

void ReadBlockBesideAWriter(benchmark::State& state) {
  ChunkCache& cache = FilledCache();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    AudioBuffer piece(2, 700);
    while (!stop.load(std::memory_order_relaxed))
      cache.Write(6 * kChunk + 100, AudioBufferView(piece));
  });
  AudioBuffer block(2, 512);
  AudioBufferView view(block);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.Read(kChunk + 1000, view));
    benchmark::ClobberMemory();
  }
  stop = true;
  writer.join();
  state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(ReadBlockBesideAWriter)->UseRealTime();

}  // namespace
}  // namespace corvane::audio
