// Pushing and flushing while the ring has room allocates nothing: a counting operator new proves it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "corvane/thread/command_queue.h"

// GCC pairs the replaced operators with the library's and warns about malloc/free inside them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace corvane::thread {
namespace {

struct Voice {
  double level = 0;
  std::shared_ptr<std::vector<double>> curve;
  std::vector<double> gains;
  void SetLevel(double value) { level += value; }
  void SetCurve(std::shared_ptr<std::vector<double>> value) { curve = std::move(value); }
  // A vector taken by value: the command hands its stored copy over without copying it again.
  void SetGains(std::vector<double> value) { gains = std::move(value); }
  void Three(int, double value, bool) { level += value; }
};

TEST(CommandQueueAllocation, PushAndFlushAllocateNothingWhileThereIsRoom) {
  CommandQueue queue("Voice.Audio", 1024);
  Voice voice;
  auto curve = std::make_shared<std::vector<double>>(64, 0.5);
  std::vector<std::vector<double>> gains(100, std::vector<double>(8, 1.0));
  LifetimeToken token = MakeLifetimeToken();

  const long before = allocations.load();
  for (int round = 0; round < 100; ++round) {
    {
      ScopedTransaction transaction(queue);
      for (int i = 0; i < 8; ++i) queue.Push(LifetimeToken(), &Voice::SetLevel, &voice, 1.0);
      queue.Push(token, &Voice::SetCurve, &voice, curve);
      queue.Push(LifetimeToken(), &Voice::Three, &voice, 1, 2.0, true);
    }
    // The vector's buffer is moved in here: the push of an rvalue allocates nothing either.
    queue.Push(LifetimeToken(), &Voice::SetGains, &voice, std::move(gains[round]));
    queue.Flush();
  }
  const long during = allocations.load() - before;

  EXPECT_EQ(during, 0);
  EXPECT_EQ(voice.level, 100 * 10.0);
  EXPECT_EQ(voice.gains.size(), 8u);
}

TEST(CommandQueueAllocation, CountingOperatorNewSeesGrowth) {
  // Guards the test above: the counter does see the queue's own allocations.
  CommandQueue queue("Voice.Audio", 2);
  Voice voice;
  queue.Push(LifetimeToken(), &Voice::SetLevel, &voice, 1.0);
  const long before = allocations.load();
  queue.Push(LifetimeToken(), &Voice::SetLevel, &voice, 1.0);
  EXPECT_GT(allocations.load(), before);
  queue.Flush();
}

}  // namespace
}  // namespace corvane::thread
