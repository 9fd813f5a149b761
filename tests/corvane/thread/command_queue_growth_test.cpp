// Growth to the sizes that mark a blocked flushing thread: large rings, so not under TSan.
#include <gtest/gtest.h>

#include "corvane/thread/command_queue.h"
#include "support/log_capture.h"

namespace corvane::thread {
namespace {

struct Counter {
  long long sum = 0;
  void Add(int value) { sum += value; }
};

// Fills a fresh ring of the given capacity and pushes once more; returns the log of that push.
std::vector<std::string> ErrorsOfGrowthFrom(std::uint64_t capacity, Counter& counter) {
  CommandQueue queue("Blocked.Audio", capacity);
  for (std::uint64_t i = 0; i + 1 < capacity; ++i)
    EXPECT_TRUE(queue.Push(LifetimeToken(), &Counter::Add, &counter, 1));
  test::LogCapture capture;
  EXPECT_TRUE(queue.Push(LifetimeToken(), &Counter::Add, &counter, 1));
  EXPECT_EQ(queue.GetCapacity(), capacity * 2);
  queue.Flush();
  return capture.Texts(google::GLOG_ERROR, "Audio");
}

TEST(CommandQueueGrowth, ErrorComesPastOneMillionSlots) {
  Counter counter;
  EXPECT_TRUE(ErrorsOfGrowthFrom(262144, counter).empty());  // to 524,288
  EXPECT_EQ(counter.sum, 262144);
  EXPECT_EQ(ErrorsOfGrowthFrom(524288, counter),
            std::vector<std::string>{"The command queue 'Blocked.Audio' has increased in size to "
                                     "1048576 which is likely a symptom of an error, usually "
                                     "that the flushing thread is blocked"});
  EXPECT_EQ(counter.sum, 262144 + 524288);
}

}  // namespace
}  // namespace corvane::thread
