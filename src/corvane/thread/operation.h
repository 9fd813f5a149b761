#pragma once
// One background operation: work that runs on a pool worker and may report progress and watch for
// cancellation, and a completion that its queue runs later on the owner's thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "corvane/thread/thread_pool.h"

namespace corvane::thread {

class OperationQueue;

using OperationHandle = unsigned long long;
// Monotonic time in nanoseconds.
using MonotonicClock = std::int64_t (*)();
std::int64_t SteadyClockNanoseconds();

class Operation final : public ThreadPool::Task {
 public:
  enum State : std::int32_t { PENDING = 0, RUNNING = 1, CANCELLED = 2, ABORTED = 3, FINISHED = 4 };

  struct Progress {
    double fraction = 0.0;  // 0 ... 1
    std::int64_t step = 0;
  };

  using Function = std::function<void(Operation&)>;

  // A stop that takes longer than this to be noticed by the work is reported.
  static constexpr std::int64_t kSlowExitNanoseconds = 32000000;

  Operation(std::string name, Function work, Function completion, OperationHandle handle,
            OperationQueue& queue, MonotonicClock clock);

  // Worker: runs the work unless the operation was stopped first. An exception thrown by the work
  // is logged and ends the work.
  void Run() override;
  // Worker: hands the operation back to its queue.
  void OnFinished() override;

  // Any thread. The work is skipped or asked to stop; the completion still runs.
  void Cancel();
  // Any thread. The work is skipped or asked to stop and the completion does not run. True when the
  // work was running.
  bool Abort();

  // For the work.
  void SetProgress(double fraction, std::int64_t step);
  Progress GetProgress() const;
  State GetState() const { return static_cast<State>(state_.load()); }

  OperationHandle GetHandle() const { return handle_; }
  bool HasWorkStarted() const { return workStarted_.load(); }
  // When Cancel or Abort was last called (the operation's clock).
  std::int64_t GetStopTime() const { return stopTime_.load(); }

 private:
  friend class OperationQueue;  // runs the completion

  Function work_;
  Function completion_;
  OperationHandle handle_;
  OperationQueue& queue_;
  MonotonicClock clock_;
  mutable std::mutex progressMutex_;
  Progress progress_;
  std::atomic<std::int32_t> state_{PENDING};
  std::atomic<bool> workStarted_{false};
  std::atomic<std::int64_t> stopTime_{0};
};

}  // namespace corvane::thread
