/*
 * Checks a queue that runs work on its own worker threads and hands completions to the thread that
 * calls Flush. A test usually adds an operation, steers its work through signals, flushes until
 * the handle is no longer found, and only then reads the locals that the callbacks wrote. One
 * worker is used where order matters, and a fake clock replaces real delays. Stopping is
 * cooperative: abort and cancel change the operation's state, and running work has to look at it
 * and return.
 */
#include "corvane/thread/operation_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "corvane/platform/processor_topology.h"
#include "support/log_capture.h"

namespace corvane::thread {
namespace {

using test::LogCapture;

// The operations' clock in these tests: it moves only when a test moves it.
std::atomic<std::int64_t> fakeNow{0};
std::int64_t FakeClock() { return fakeNow.load(); }
// The fake clock counts nanoseconds, so this is one millisecond in its unit.
constexpr std::int64_t kMillisecond = 1000000;

// A flag that one thread raises and another waits for.
class Signal {
 public:
  void Raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
    condition_.notify_all();
  }
  // The flag stays raised, so a Wait that starts after Raise returns at once.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool raised_ = false;
};

// With 0 in the first field, the second is the thread count. A single worker takes one operation
// at a time, so later ones stay pending behind it.
OperationQueue::Settings OneWorker() { return OperationQueue::Settings{0, 1, 0}; }

// Flushes the completions until the operation is gone from the queue.
void FlushUntilGone(OperationQueue& queue, OperationHandle handle) {
  // Completions run inside Flush, on the thread that calls this, so the loop has to flush and not
  // just look.
  while (queue.Find(handle) != nullptr) {
    queue.Flush();
    std::this_thread::yield();
  }
}

// Waits until the operation's work has returned or was skipped.
void WaitUntilStopped(OperationQueue& queue, OperationHandle handle) {
  // Nothing is flushed here, so the completion is still waiting on return. The pointer is used
  // across the whole loop, which means that no one else may flush the operation away meanwhile.
  const Operation* operation = queue.Find(handle);
  ASSERT_NE(operation, nullptr);
  while (operation->GetState() == Operation::PENDING || operation->GetState() == Operation::RUNNING)
    std::this_thread::yield();
}

struct Fixture : ::testing::Test {
  // The clock is shared by the tests in this process and one of them moves it, so it is put back
  // to 0 for each.
  Fixture() { fakeNow.store(0); }
};

using OperationQueueTest = Fixture;

TEST_F(OperationQueueTest, WorkRunsOnTheWorkerAndTheCompletionOnTheFlushingThread) {
  OperationQueue queue(OneWorker(), "OperationQueue", &FakeClock);
  EXPECT_EQ(queue.GetThreadCount(), 1u);
  std::thread::id workThread;
  std::thread::id completionThread;
  Operation::State seen = Operation::PENDING;
  const OperationHandle first = queue.AddOperation(
      [&](Operation& operation) {
        workThread = std::this_thread::get_id();
        operation.SetProgress(0.5, 3);
      },
      [&](Operation& operation) {
        completionThread = std::this_thread::get_id();
        seen = operation.GetState();
      });
  EXPECT_EQ(first, 1u);
  FlushUntilGone(queue, first);
  EXPECT_NE(workThread, std::this_thread::get_id());
  EXPECT_EQ(completionThread, std::this_thread::get_id());
  EXPECT_EQ(seen, Operation::FINISHED);

  const OperationHandle second = queue.AddOperation(nullptr, nullptr);
  EXPECT_EQ(second, 2u);  // handle 1 is gone but not reused
  FlushUntilGone(queue, second);
}

TEST_F(OperationQueueTest, ProgressIsReadWhileTheWorkRunsAndUnknownHandlesLogAnError) {
  LogCapture capture;
  OperationQueue queue(OneWorker(), "OperationQueue", &FakeClock);
  Signal reported;
  Signal proceed;
  const OperationHandle handle = queue.AddOperation(
      [&](Operation& operation) {
        operation.SetProgress(0.25, 7);
        reported.Raise();
        // Keeps the work unfinished until its progress has been read, so the values are those of a
        // running operation.
        proceed.Wait();
      },
      nullptr);
  reported.Wait();
  const Operation::Progress progress = queue.GetProgress(handle);
  EXPECT_EQ(progress.fraction, 0.25);
  EXPECT_EQ(progress.step, 7);
  proceed.Raise();
  FlushUntilGone(queue, handle);

  const Operation::Progress gone = queue.GetProgress(handle);
  EXPECT_EQ(gone.fraction, 0.0);
  EXPECT_EQ(gone.step, 0);
  EXPECT_EQ(capture.Texts(google::GLOG_ERROR, "Thread"),
            std::vector<std::string>{"Progress requested for an operation handle '1' with no "
                                     "corresponding operation."});
}

// Keeps the single worker busy until released, so that later operations stay pending.
struct BusyWorker {
  explicit BusyWorker(OperationQueue& queue) : queue(queue) {
    handle = queue.AddOperation(
        [this](Operation&) {
          started.Raise();
          release.Wait();
        },
        nullptr);
    // The constructor returns only when the worker is inside the work, so an operation added next
    // can't start.
    started.Wait();
  }
  // The work uses this object's signals, so Release must be called before the object goes out of
  // scope.
  void Release() {
    release.Raise();
    FlushUntilGone(queue, handle);
  }
  OperationQueue& queue;
  OperationHandle handle = 0;
  Signal started;
  Signal release;
};

TEST_F(OperationQueueTest, StoppedBeforeAWorkerTookIt) {
  OperationQueue queue(OneWorker(), "OperationQueue", &FakeClock);
  BusyWorker busy(queue);
  std::atomic<int> works{0};
  std::vector<Operation::State> completions;
  const auto work = [&](Operation&) { ++works; };
  const auto completion = [&](Operation& operation) {
    completions.push_back(operation.GetState());
  };
  const OperationHandle aborted = queue.AddOperation(work, completion);
  const OperationHandle cancelled = queue.AddOperation(work, completion);
  // Both operations are still pending here. Neither work will run, but the stops differ
  // afterwards: the aborted operation loses its completion, while the cancelled one still gets it,
  // in state CANCELLED.
  queue.AbortOperation(aborted);
  queue.Find(cancelled)->Cancel();
  busy.Release();
  FlushUntilGone(queue, aborted);
  FlushUntilGone(queue, cancelled);
  EXPECT_EQ(works.load(), 0);
  EXPECT_EQ(completions, std::vector<Operation::State>{Operation::CANCELLED});
}

TEST_F(OperationQueueTest, StoppedWhileTheWorkRuns) {
  OperationQueue queue(OneWorker(), "OperationQueue", &FakeClock);
  for (const bool abort : {true, false}) {
    SCOPED_TRACE(abort ? "abort" : "cancel");
    Signal started;
    std::atomic<bool> noticed{false};
    bool completed = false;
    Operation::State completedState = Operation::PENDING;
    const OperationHandle handle = queue.AddOperation(
        [&](Operation& operation) {
          // Raised from inside the work, so the stop below meets a running operation and not a
          // pending one.
          started.Raise();
          while (operation.GetState() == Operation::RUNNING) std::this_thread::yield();
          noticed = true;
        },
        [&](Operation& operation) {
          completed = true;
          completedState = operation.GetState();
        });
    started.Wait();
    if (abort)
      EXPECT_TRUE(queue.Find(handle)->Abort());
    else
      queue.Find(handle)->Cancel();
    FlushUntilGone(queue, handle);
    EXPECT_TRUE(noticed);
    EXPECT_EQ(completed, !abort);
    if (!abort) {
      EXPECT_EQ(completedState, Operation::CANCELLED);
    }
  }
}

TEST_F(OperationQueueTest, SlowExitAfterAStopIsReportedPast32Milliseconds) {
  struct Case {
    std::int64_t exitAfter;
    bool warned;
  };
  // The limit itself is still silent: 32 ms does not warn. In the third case 100.7 ms is reported
  // as 100ms, since the fraction is cut off and not rounded.
  for (const Case& c : {Case{20 * kMillisecond, false}, Case{32 * kMillisecond, false},
                        Case{100 * kMillisecond + 700000, true}}) {
    SCOPED_TRACE(c.exitAfter);
    LogCapture capture;
    OperationQueue queue(OneWorker(), "OperationQueue", &FakeClock);
    Signal started;
    const OperationHandle handle = queue.AddOperation(
        [&](Operation& operation) {
          started.Raise();
          while (operation.GetState() != Operation::ABORTED) std::this_thread::yield();
          fakeNow += c.exitAfter;  // the time the work took to notice
        },
        nullptr);
    started.Wait();
    // Set before the abort, because the work adds its delay as soon as it sees the abort and a
    // later store would wipe that out. In the third case the clock goes from 5 ms to 105.7 ms, a
    // difference of 100.7 ms.
    fakeNow = 5 * kMillisecond;
    queue.AbortOperation(handle);
    FlushUntilGone(queue, handle);
    const std::vector<std::string> expected =
        c.warned ? std::vector<std::string>{"Operation 'Operation' (1) was cancelled or aborted but "
                                            "took 100ms to exit."}
                 : std::vector<std::string>{};
    EXPECT_EQ(capture.Texts(google::GLOG_WARNING, "Thread"), expected);
  }
}

TEST_F(OperationQueueTest, CompletionThatAddsAnOperationGetsItsCompletionAtALaterFlush) {
  OperationQueue queue(OneWorker(), "OperationQueue", &FakeClock);
  std::vector<OperationHandle> completed;
  OperationHandle chained = 0;
  const OperationHandle first = queue.AddOperation(nullptr, [&](Operation& operation) {
    completed.push_back(operation.GetHandle());
    chained = queue.AddOperation(nullptr,
                                 [&](Operation& next) { completed.push_back(next.GetHandle()); });
  });
  FlushUntilGone(queue, first);
  EXPECT_EQ(chained, 2u);
  // Even if the second work has already returned, its completion isn't part of the flush that ran
  // the first.
  EXPECT_EQ(completed, std::vector<OperationHandle>{1});
  FlushUntilGone(queue, chained);
  EXPECT_EQ(completed, (std::vector<OperationHandle>{1, 2}));
}

TEST_F(OperationQueueTest, ThrowingWorkIsLoggedAndTheOperationStillFinishes) {
  LogCapture capture;
  OperationQueue queue(OneWorker(), "OperationQueue", &FakeClock);
  Operation::State seen = Operation::PENDING;
  const OperationHandle handle =
      queue.AddOperation([](Operation&) { throw std::runtime_error("decoder failed"); },
                         [&](Operation& operation) { seen = operation.GetState(); });
  FlushUntilGone(queue, handle);
  // Work that threw ends in the same state as work that returned, so a completion can't tell them
  // apart by the state.
  EXPECT_EQ(seen, Operation::FINISHED);
  EXPECT_EQ(
      capture.Texts(google::GLOG_ERROR, "Thread"),
      std::vector<std::string>{"Operation 'Operation' (1) threw an exception: decoder failed"});

  // The worker survived: a later operation runs as well.
  bool ran = false;
  const OperationHandle later = queue.AddOperation([&](Operation&) { ran = true; }, nullptr);
  FlushUntilGone(queue, later);
  EXPECT_TRUE(ran);
}

TEST_F(OperationQueueTest, DestructorWaitsForRunningWorkAndRunsNoCompletion) {
  std::atomic<bool> workReturned{false};
  std::atomic<int> queuedWorks{0};
  int completions = 0;
  {
    OperationQueue queue(OneWorker(), "OperationQueue", &FakeClock);
    Signal started;
    // This work ends only when it sees ABORTED, so the destructor has to abort it and then wait;
    // waiting alone would hang.
    queue.AddOperation(
        [&](Operation& operation) {
          started.Raise();
          while (operation.GetState() != Operation::ABORTED) std::this_thread::yield();
          workReturned = true;
        },
        [&](Operation&) { ++completions; });
    // Sits behind the only worker and is still pending when the queue is destroyed, so neither of
    // its callbacks runs.
    queue.AddOperation([&](Operation&) { ++queuedWorks; }, [&](Operation&) { ++completions; });
    // Without this wait the queue could be destroyed before the worker took the first operation,
    // and workReturned would stay false.
    started.Wait();
  }
  EXPECT_TRUE(workReturned);
  EXPECT_EQ(queuedWorks.load(), 0);
  EXPECT_EQ(completions, 0);
}

TEST_F(OperationQueueTest, FinishedCompletionStillWaitingIsDroppedWithTheQueue) {
  int completions = 0;
  {
    OperationQueue queue(OneWorker(), "OperationQueue", &FakeClock);
    const OperationHandle handle = queue.AddOperation(nullptr, [&](Operation&) { ++completions; });
    // Waiting without flushing leaves the completion ready but not run, which is the case tested
    // here.
    WaitUntilStopped(queue, handle);
  }
  EXPECT_EQ(completions, 0);
}

TEST_F(OperationQueueTest, ThreadCountModes) {
  EXPECT_EQ(OperationQueue(OperationQueue::Settings{0, 3, 0}, "Three").GetThreadCount(), 3u);
  // Modes 1 and 2 ignore the 3 and take the count from the machine: hardware threads or physical
  // cores.
  const auto hardware = static_cast<std::uint64_t>(platform::GetHardwareThreadCount());
  EXPECT_EQ(OperationQueue(OperationQueue::Settings{1, 3, 0}, "Hardware").GetThreadCount(),
            hardware);
  EXPECT_EQ(OperationQueue(OperationQueue::Settings{2, 3, 1}, "Cores").GetThreadCount(),
            static_cast<std::uint64_t>(platform::GetPhysicalCoreCount()));
}

}  // namespace
}  // namespace corvane::thread
