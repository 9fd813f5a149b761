#pragma once
// The thread pool: named workers take jobs from a lock-free multi-producer, multi-consumer queue
// and sleep on a condition variable of their own when there is nothing to do. A submission to an
// idle pool wakes one worker only.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/lockfree/queue.hpp>

#include "corvane/core/noncopyable.h"
#include "corvane/thread/thread_pool.h"

namespace corvane::thread {

class HighPerformanceThreadPool final : public ThreadPool {
 public:
  enum PriorityMode : int { LOWEST_PRIORITY = 0, NORMAL_PRIORITY = 1 };

  struct Settings {
    std::uint64_t threadCount = 1;
    int priorityMode = NORMAL_PRIORITY;
  };

  // What the queue carries: one submitted task.
  class Job {
   public:
    explicit Job(std::string name) : name_(std::move(name)) {}
    virtual ~Job() = default;
    virtual void Run() = 0;
    virtual void Finish() = 0;
    bool IsSkipped() const { return skip_.load(); }

   protected:
    std::string name_;
    std::atomic<bool> skip_{false};
  };

  // One worker thread.
  class Thread : private corvane::noncopyable {
   public:
    Thread(HighPerformanceThreadPool& pool, int priorityMode, std::size_t index);
    // Ends the process when the thread is still joinable: the pool's Stop joins it first.
    virtual ~Thread() = default;

    void Launch();
    // Clears the run flag; true when it was set.
    bool ClearRunFlag() { return run_.exchange(false); }
    void Wake();
    void Join() { thread_.join(); }

   private:
    void Main();
    virtual void Run();

    HighPerformanceThreadPool& pool_;
    std::atomic<bool> run_{false};
    int priorityMode_;
    std::thread thread_;
    std::int64_t threadId_ = 0;
    std::mutex mutex_;
    bool wake_ = false;
    std::condition_variable condition_;
    std::size_t index_;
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
  class TaskAdapter;

  void StartThreads();
  void Enqueue(Job* job);
  void WakeWorkers();
  bool RunNextJob();

  std::string name_;
  Settings settings_;
  std::atomic<std::uint64_t> threadCount_{0};
  std::vector<std::unique_ptr<Thread>> workers_;
  std::atomic<bool> idle_{false};
  boost::lockfree::queue<Job*> jobs_;
  std::atomic<std::uint64_t> outstanding_{0};
  std::atomic<std::uint64_t> wakeUps_{0};
  std::atomic<bool> stopping_{false};
};

// Number of physical processor cores, read from the processor topology below cpuFolder; the
// number of hardware threads when the topology cannot be read.
int GetPhysicalCoreCount();
int GetPhysicalCoreCount(const std::string& cpuFolder);

}  // namespace corvane::thread
