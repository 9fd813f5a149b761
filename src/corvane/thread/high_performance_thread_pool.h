#pragma once
// The thread pool: named workers take jobs from a lock-free multi-producer, multi-consumer queue
// and sleep on a condition variable of their own when there is nothing to do. A submission to an
// idle pool wakes one worker only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvane/thread/thread_pool.h"

namespace corvane::thread {

class HighPerformanceThreadPool final : public ThreadPool {
 public:
  enum PriorityMode : int { LOWEST_PRIORITY = 0, NORMAL_PRIORITY = 1 };

  struct Settings {
    std::uint64_t threadCount = 1;
    int priorityMode = NORMAL_PRIORITY;
  };

  HighPerformanceThreadPool(std::string name, Settings settings);
  // The owner calls Stop first.
  ~HighPerformanceThreadPool() override;

  std::uint64_t GetThreadCount() const override { return threadCount_.load(); }
  void Start() override;
  // Joins every worker (each finishes the job it runs, with OnFinished) and drops the queued jobs:
  // they get neither Run nor OnFinished.
  void Stop() override;
  // True from the moment Stop has told every worker to end; long work may poll it to end early.
  bool IsStopping() const { return stopping_.load(); }
  // Any thread.
  void Submit(Task& task) override;

  const std::string& GetName() const { return name_; }
  // The full name of every worker; the operating system may keep a shortened one.
  std::string GetWorkerName() const { return name_ + " Worker"; }
  // How many wake-ups submissions have handed to workers so far.
  std::uint64_t GetWakeUpCount() const { return wakeUps_.load(); }

 private:
  class Job;
  class TaskAdapter;
  class Thread;
  class JobQueue;

  void StartThreads();
  void Enqueue(Job* job);
  void WakeWorkers();
  bool RunNextJob();

  std::string name_;
  Settings settings_;
  std::atomic<std::uint64_t> threadCount_{0};
  std::vector<std::unique_ptr<Thread>> workers_;
  std::atomic<bool> idle_{false};
  std::unique_ptr<JobQueue> jobs_;
  std::atomic<std::uint64_t> outstanding_{0};
  std::atomic<std::uint64_t> wakeUps_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace corvane::thread
