/*
 * Checks a pool whose workers run tasks that the tests own and submit by reference. A task reports
 * through Run and OnFinished, and the tests read its results after waiting for a count of finishes
 * or after Stop. Gates hold workers inside a task, which fixes what is outstanding or still queued
 * when the next step happens. A submitted task has to stay in place until it has finished or the
 * pool has been stopped.
 */
#include "corvane/thread/high_performance_thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvane/platform/thread_control.h"

namespace corvane::thread {
namespace {

// A door that tasks wait at until the test opens it.
class Gate {
 public:
  // open_ is not set back, so once opened the gate lets waiting tasks and later ones through
  // alike.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    condition_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool open_ = false;
};

// Counts finished tasks; the test waits for a number of them.
class Finishes {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    condition_.notify_all();
  }
  void WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // At least count, because further tasks may finish before the waiting test wakes.
    condition_.wait(lock, [&] { return count_ >= count; });
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  int count_ = 0;
};

class RecordingTask : public ThreadPool::Task {
 public:
  explicit RecordingTask(Finishes& finishes, Gate* gate = nullptr)
      : Task("Recording"), finishes_(finishes), gate_(gate) {}
  void Run() override {
    threadName = platform::GetCurrentThreadName();
    lowestPriority = platform::IsCurrentThreadLowestPriority();
    if (gate_ != nullptr) gate_->Wait();
    ran.store(true);
  }
  void OnFinished() override {
    // Stored before the count goes up, since the count is what wakes the test that reads it.
    finished.store(true);
    finishes_.Add();
  }

  std::atomic<bool> ran{false};
  std::atomic<bool> finished{false};
  std::string threadName;
  bool lowestPriority = false;

 private:
  Finishes& finishes_;
  Gate* gate_;
};

HighPerformanceThreadPool::Settings Workers(
    std::uint64_t count, int priority = HighPerformanceThreadPool::NORMAL_PRIORITY) {
  HighPerformanceThreadPool::Settings settings;
  settings.threadCount = count;
  settings.priorityMode = priority;
  return settings;
}

TEST(ThreadPool, IdlePoolWakesOneWorkerAndABusyOneWakesAll) {
  HighPerformanceThreadPool pool("Wake", Workers(4));
  pool.Start();
  Finishes finishes;
  Gate gate;
  RecordingTask first(finishes, &gate);
  RecordingTask second(finishes);
  pool.Submit(first);
  EXPECT_EQ(pool.GetWakeUpCount(), 1u);
  // The gate keeps the first job unfinished, so this submit finds the pool busy and wakes all 4
  // workers, making 5 wake-ups in total.
  pool.Submit(second);  // the first is outstanding
  EXPECT_EQ(pool.GetWakeUpCount(), 1u + 4u);
  gate.Open();
  finishes.WaitFor(2);
  EXPECT_TRUE(first.ran && second.ran);
  pool.Stop();
}

TEST(ThreadPool, ThousandsOfJobsQueuedAtOnceAllRun) {
  constexpr int kJobs = 5000;  // far past the nodes allocated up front
  HighPerformanceThreadPool pool("Many", Workers(3));
  pool.Start();
  Finishes finishes;
  Gate gate;
  std::vector<std::unique_ptr<RecordingTask>> blockers;
  // One blocker for each of the 3 workers, so none of the 5000 jobs can drain away while they are
  // being queued.
  for (int i = 0; i < 3; ++i) {
    blockers.push_back(std::make_unique<RecordingTask>(finishes, &gate));
    pool.Submit(*blockers.back());
  }
  std::vector<std::unique_ptr<RecordingTask>> tasks;
  for (int i = 0; i < kJobs; ++i) {
    // Held by pointer so that a task keeps its address when the vector grows; the pool was given a
    // reference to it.
    tasks.push_back(std::make_unique<RecordingTask>(finishes));
    pool.Submit(*tasks.back());
  }
  gate.Open();
  finishes.WaitFor(kJobs + 3);
  int ran = 0;
  for (const auto& task : tasks) ran += task->ran ? 1 : 0;
  EXPECT_EQ(ran, kJobs);
  pool.Stop();
}

TEST(ThreadPool, JobCancelledBeforeAWorkerTookItFinishesWithoutRunning) {
  HighPerformanceThreadPool pool("Cancel", Workers(1));
  pool.Start();
  Finishes finishes;
  Gate gate;
  RecordingTask blocker(finishes, &gate);
  RecordingTask cancelled(finishes);
  pool.Submit(blocker);
  pool.Submit(cancelled);
  // The result tells whether the job was already marked, not whether the cancel worked: false the
  // first time, true the second.
  EXPECT_FALSE(cancelled.GetAdapter()->Cancel());
  EXPECT_TRUE(cancelled.GetAdapter()->Cancel());  // already marked
  gate.Open();
  // Waits for both, as a cancelled job skips Run but still gets OnFinished.
  finishes.WaitFor(2);
  EXPECT_FALSE(cancelled.ran);
  EXPECT_TRUE(cancelled.finished);
  pool.Stop();
}

// Runs until the pool is being stopped.
class UntilStopTask : public ThreadPool::Task {
 public:
  UntilStopTask(const HighPerformanceThreadPool& pool, Gate& started)
      : Task("UntilStop"), pool_(pool), started_(started) {}
  void Run() override {
    started_.Open();
    while (!pool_.IsStopping()) std::this_thread::yield();
  }
  void OnFinished() override { finished.store(true); }
  std::atomic<bool> finished{false};

 private:
  const HighPerformanceThreadPool& pool_;
  Gate& started_;
};

TEST(ThreadPool, StopFinishesTheRunningJobAndDropsTheQueuedOnes) {
  HighPerformanceThreadPool pool("Stop", Workers(1));
  pool.Start();
  EXPECT_EQ(pool.GetThreadCount(), 1u);
  Gate started;
  UntilStopTask running(pool, started);
  Finishes finishes;
  RecordingTask queued1(finishes);
  RecordingTask queued2(finishes);
  pool.Submit(running);
  // Stop drops jobs that are still queued, so this task must be running before the others are
  // submitted and the pool is stopped.
  started.Wait();
  pool.Submit(queued1);
  pool.Submit(queued2);
  pool.Stop();
  EXPECT_TRUE(running.finished);
  // A dropped job gets neither Run nor OnFinished, so waiting on Finishes for one would not end.
  EXPECT_FALSE(queued1.ran || queued1.finished || queued2.ran || queued2.finished);
  EXPECT_EQ(pool.GetThreadCount(), 0u);
}

TEST(ThreadPool, WorkersCarryThePoolsNameAndPriority) {
  struct Case {
    std::string pool;
    int priority;
    std::string osName;
  };
  for (const Case& c :
       {Case{"Decoder", HighPerformanceThreadPool::NORMAL_PRIORITY, "Decoder Worker"},
        Case{"OperationQueue", HighPerformanceThreadPool::LOWEST_PRIORITY, "OperationQueue"}}) {
    SCOPED_TRACE(c.pool);
    HighPerformanceThreadPool pool(c.pool, Workers(1, c.priority));
    // The pool keeps the full name. On the thread, "Decoder Worker" with 14 bytes stays whole,
    // while "OperationQueue Worker" has 21 and loses its ending.
    EXPECT_EQ(pool.GetWorkerName(), c.pool + " Worker");
    pool.Start();
    Finishes finishes;
    RecordingTask task(finishes);
    pool.Submit(task);
    finishes.WaitFor(1);
    EXPECT_EQ(task.threadName, c.osName);  // Linux keeps 15 bytes of a thread's name
    EXPECT_EQ(task.lowestPriority, c.priority == HighPerformanceThreadPool::LOWEST_PRIORITY);
    pool.Stop();
  }
}

}  // namespace
}  // namespace corvane::thread
