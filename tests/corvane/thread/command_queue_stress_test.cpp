// One producer and one consumer on real threads, from a ring of 2 slots that grows many times.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "corvane/thread/command_queue.h"

namespace corvane::thread {
namespace {

constexpr std::uint64_t kCommandCount = 10000000;

struct Sequence {
  std::uint64_t expected = 0;
  std::uint64_t outOfOrder = 0;
  void Take(std::uint64_t number) {
    if (number != expected) ++outOfOrder;
    expected = number + 1;
  }
};

TEST(CommandQueueStress, TenMillionNumberedCommandsArriveOnceAndInOrder) {
  CommandQueue queue("Stress.Audio", 2);
  Sequence sequence;
  std::atomic<bool> produced{false};

  std::thread consumer([&] {
    while (!produced.load()) queue.Flush();
    queue.Flush();
  });
  for (std::uint64_t number = 0; number < kCommandCount; ++number) {
    // Every 1000th call goes in a transaction of 3, so transactions race the consumer as well.
    if (number % 1000 == 0 && number + 3 <= kCommandCount) {
      ScopedTransaction transaction(queue);
      for (int i = 0; i < 3; ++i, ++number)
        while (!queue.Push(LifetimeToken(), &Sequence::Take, &sequence, number)) {
        }
      --number;
      continue;
    }
    while (!queue.Push(LifetimeToken(), &Sequence::Take, &sequence, number)) {
    }
  }
  produced.store(true);
  consumer.join();

  EXPECT_EQ(sequence.expected, kCommandCount);
  EXPECT_EQ(sequence.outOfOrder, 0u);
  EXPECT_GT(queue.GetCapacity(), 2u);
}

}  // namespace
}  // namespace corvane::thread
