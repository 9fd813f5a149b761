// Pushing and flushing while the ring has room allocates nothing: a counting operator new proves
// it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "corvane/thread/command_queue.h"
#include "support/allocation_counter.h"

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

  const long before = test::AllocationCount();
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
  const long during = test::AllocationCount() - before;

  EXPECT_EQ(during, 0);
  EXPECT_EQ(voice.level, 100 * 10.0);
  EXPECT_EQ(voice.gains.size(), 8u);
}

TEST(CommandQueueAllocation, CountingOperatorNewSeesGrowth) {
  // Guards the test above: the counter does see the queue's own allocations.
  CommandQueue queue("Voice.Audio", 2);
  Voice voice;
  queue.Push(LifetimeToken(), &Voice::SetLevel, &voice, 1.0);
  const long before = test::AllocationCount();
  queue.Push(LifetimeToken(), &Voice::SetLevel, &voice, 1.0);
  EXPECT_GT(test::AllocationCount(), before);
  queue.Flush();
}

}  // namespace
}  // namespace corvane::thread
