// Workers that cannot be started are reported, and the pool can still be stopped and destroyed.
// Its own binary: the cases fork into an unprivileged user whose thread limit is zero.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <system_error>

#include "corvane/thread/high_performance_thread_pool.h"
#include "corvane/thread/operation_queue.h"
#include "support/unprivileged.h"

namespace corvane::thread {
namespace {

// Runs body as a user that may start no further threads; returns its status (-1 when it died).
int RunWithoutThreads(int (*body)()) {
  return test::RunUnprivileged([body] {
    const rlimit none{0, 0};
    return setrlimit(RLIMIT_NPROC, &none) == 0 ? body() : 10;
  });
}

TEST(ThreadPoolStart, WorkerThatCannotStartRaisesAndThePoolStillStops) {
  EXPECT_EQ(RunWithoutThreads([] {
              HighPerformanceThreadPool::Settings settings;
              settings.threadCount = 2;
              HighPerformanceThreadPool pool("Starved", settings);
              try {
                pool.Start();
                return 1;
              } catch (const std::system_error&) {
              }
              try {
                pool.Stop();
              } catch (...) {
                return 2;
              }
              return pool.GetThreadCount() == 0 ? 0 : 3;
            }),
            0);
}

TEST(ThreadPoolStart, OperationQueueWhoseWorkerCannotStartRaisesAndIsReleased) {
  EXPECT_EQ(RunWithoutThreads([] {
              try {
                OperationQueue queue(OperationQueue::Settings{0, 1, 0}, "OperationQueue");
                return 1;
              } catch (const std::system_error&) {
                return 0;
              }
            }),
            0);
}

}  // namespace
}  // namespace corvane::thread
