// Push and flush of a queued three-argument member call: our command queue against
// boost::lockfree::spsc_queue carrying the same call as a plain record, on the same input.
#include <benchmark/benchmark.h>

#include <boost/lockfree/spsc_queue.hpp>

#include "corvane/thread/command_queue.h"

namespace {

constexpr int kBatch = 64;  // commands pushed before each flush, as in one audio block

struct Voice {
  double sum = 0;
  void Set(int note, double level, float pan) { sum += note + level + pan; }
};

void CommandQueuePushFlush(benchmark::State& state) {
  corvane::thread::CommandQueue queue("Bench.Audio", 1024);
  Voice voice;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i)
      queue.Push(corvane::thread::LifetimeToken(), &Voice::Set, &voice, i, 0.5, 0.25f);
    queue.Flush();
  }
  benchmark::DoNotOptimize(voice.sum);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(CommandQueuePushFlush);

struct SetCall {
  Voice* voice;
  void (Voice::*function)(int, double, float);
  int note;
  double level;
  float pan;
};

void SpscQueuePushConsume(benchmark::State& state) {
  boost::lockfree::spsc_queue<SetCall> queue(1024);
  Voice voice;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) queue.push(SetCall{&voice, &Voice::Set, i, 0.5, 0.25f});
    queue.consume_all(
        [](const SetCall& call) { (call.voice->*call.function)(call.note, call.level, call.pan); });
  }
  benchmark::DoNotOptimize(voice.sum);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(SpscQueuePushConsume);

}  // namespace
