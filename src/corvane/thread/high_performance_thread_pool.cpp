#include "corvane/thread/high_performance_thread_pool.h"

#include <boost/lockfree/queue.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "corvane/core/noncopyable.h"
#include "corvane/log/log.h"
#include "corvane/platform/com_apartment.h"
#include "corvane/platform/thread_control.h"

#if defined(__SANITIZE_THREAD__)
// Boost.Lockfree's free list writes a freed node's link through a plain pointer that overlays the
// atomic link a racing pop may still read; its tagged pointers make that read harmless, but
// ThreadSanitizer cannot know. Only that free list is exempted, in every binary using the pool.
extern "C" const char* __tsan_default_suppressions() {
  return "race:boost::lockfree::detail::freelist_stack\n";
}
#endif

namespace corvane::thread {

namespace {
// Queue nodes allocated up front (the queue adds one), so steady submission allocates none.
constexpr std::size_t kPreallocatedJobNodes = 1024;
}  // namespace

// What the queue carries: one submitted task.
class HighPerformanceThreadPool::Job {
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

class HighPerformanceThreadPool::JobQueue : public boost::lockfree::queue<Job*> {
 public:
  using boost::lockfree::queue<Job*>::queue;
};

// One worker thread.
class HighPerformanceThreadPool::Thread : private corvane::noncopyable {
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

class HighPerformanceThreadPool::TaskAdapter final : public HighPerformanceThreadPool::Job,
                                                     public ThreadPool::TaskAdapter {
 public:
  explicit TaskAdapter(Task& task) : Job(task.GetName()), task_(task) {}
  void Run() override { task_.Run(); }
  void Finish() override { task_.OnFinished(); }
  bool Cancel() override { return skip_.exchange(true); }

 private:
  Task& task_;
};

HighPerformanceThreadPool::Thread::Thread(HighPerformanceThreadPool& pool, int priorityMode,
                                          std::size_t index)
    : pool_(pool), priorityMode_(priorityMode), index_(index) {}

void HighPerformanceThreadPool::Thread::Launch() {
  run_.store(true);
  try {
    thread_ = std::thread(&Thread::Main, this);
  } catch (...) {
    // Not running, so Stop must not join it.
    run_.store(false);
    throw;
  }
}

void HighPerformanceThreadPool::Thread::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  wake_ = true;
  condition_.notify_all();
}

void HighPerformanceThreadPool::Thread::Main() {
  threadId_ = platform::GetCurrentThreadId();
  platform::SetCurrentThreadName(pool_.GetWorkerName());
  if (priorityMode_ == LOWEST_PRIORITY) platform::SetCurrentThreadLowestPriority();
  const bool com = platform::InitializeComApartment();
  if (!com)
    CORVANE_LOG(ERROR, log::Thread)
        << "Failed to initialize COM library for thread id: " << threadId_;
  Run();
  if (com) platform::UninitializeComApartment();
}

void HighPerformanceThreadPool::Thread::Run() {
  while (run_.load()) {
    if (index_ < pool_.threadCount_.load() && pool_.RunNextJob()) continue;
    std::unique_lock<std::mutex> lock(mutex_);
    if (run_.load()) {
      condition_.wait(lock, [this] { return wake_; });
      wake_ = false;
    }
  }
}

HighPerformanceThreadPool::HighPerformanceThreadPool(std::string name, Settings settings)
    : name_(std::move(name)),
      settings_(settings),
      jobs_(std::make_unique<JobQueue>(kPreallocatedJobNodes)) {}

HighPerformanceThreadPool::~HighPerformanceThreadPool() { Stop(); }

void HighPerformanceThreadPool::Start() {
  stopping_.store(false);
  threadCount_.store(settings_.threadCount);
  StartThreads();
}

void HighPerformanceThreadPool::StartThreads() {
  for (std::size_t index = 0; index < settings_.threadCount; ++index) {
    workers_.push_back(std::make_unique<Thread>(*this, settings_.priorityMode, index));
    workers_.back()->Launch();
  }
}

void HighPerformanceThreadPool::Stop() {
  // Every worker is told first, so that none takes a further job while another is being joined.
  std::vector<Thread*> running;
  for (const std::unique_ptr<Thread>& worker : workers_)
    if (worker->ClearRunFlag()) running.push_back(worker.get());
  stopping_.store(true);
  for (Thread* worker : running) {
    worker->Wake();
    worker->Join();
  }
  threadCount_.store(0);
  workers_.clear();
  Job* job = nullptr;
  while (jobs_->pop(job)) {
  }
  outstanding_.store(0);
}

void HighPerformanceThreadPool::Submit(Task& task) {
  auto adapter = std::make_unique<TaskAdapter>(task);
  Job* job = adapter.get();
  task.SetAdapter(std::move(adapter));
  Enqueue(job);
  WakeWorkers();
}

void HighPerformanceThreadPool::Enqueue(Job* job) {
  idle_.store(jobs_->empty() && outstanding_.load() == 0);
  outstanding_.fetch_add(1);
  jobs_->push(job);
}

void HighPerformanceThreadPool::WakeWorkers() {
  if (idle_.load() && !workers_.empty()) {
    wakeUps_.fetch_add(1);
    workers_.front()->Wake();
    return;
  }
  const std::uint64_t count = threadCount_.load();
  for (std::size_t index = 0; index < workers_.size() && index < count; ++index) {
    wakeUps_.fetch_add(1);
    workers_[index]->Wake();
  }
}

bool HighPerformanceThreadPool::RunNextJob() {
  Job* job = nullptr;
  if (!jobs_->pop(job)) return false;
  if (!job->IsSkipped()) job->Run();
  job->Finish();
  outstanding_.fetch_sub(1);
  return true;
}

}  // namespace corvane::thread
