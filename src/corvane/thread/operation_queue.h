#pragma once
// Runs background operations on a pool of its own and brings each completion back to the owner's
// thread: a finished operation queues a finishing command, and the owner's Flush runs the
// completion and deletes the operation. Handles count from 1 and are never reused.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "corvane/core/noncopyable.h"
#include "corvane/thread/command_queue.h"
#include "corvane/thread/high_performance_thread_pool.h"
#include "corvane/thread/operation.h"

namespace corvane::thread {

class OperationQueue : private corvane::noncopyable {
 public:
  struct Settings {
    // 1: one worker per hardware thread; 2: one per physical core; otherwise threadCount.
    int threadCountMode = 0;
    std::uint64_t threadCount = 1;
    // 1: workers at the lowest priority; otherwise normal priority.
    int priority = 0;
  };

  static constexpr std::uint64_t kCompletionQueueCapacity = 256;

  OperationQueue(const Settings& settings, const std::string& name,
                 MonotonicClock clock = &SteadyClockNanoseconds);
  // Aborts every operation, waits for the running work to return and runs no completion.
  ~OperationQueue();

  // Owner's thread. 0 (and the callbacks dropped) when the queue is closed.
  OperationHandle AddOperation(Operation::Function work, Operation::Function completion);
  // Owner's thread. Zeros, with an error logged, for an unknown handle.
  Operation::Progress GetProgress(OperationHandle handle) const;
  // Owner's thread.
  void AbortOperation(OperationHandle handle);
  // Owner's thread. The live operation, or nullptr.
  Operation* Find(OperationHandle handle) const;
  // Owner's thread: runs the completions that have arrived, in the order the workers sent them.
  void Flush() { completions_->Flush(); }

  std::uint64_t GetThreadCount() const { return pool_->GetThreadCount(); }
  const HighPerformanceThreadPool& GetPool() const { return *pool_; }

  // Worker: queues the finishing call of an operation whose work has ended or was skipped.
  void OnOperationFinished(Operation& operation);
  // Owner's thread, run by Flush: calls the completion (unless aborted) and deletes the operation.
  void FinishOperation(OperationHandle handle);

 private:
  std::string name_;
  MonotonicClock clock_;
  bool open_ = false;
  std::unordered_map<OperationHandle, std::unique_ptr<Operation>> operations_;
  OperationHandle nextHandle_ = 1;
  std::unique_ptr<CommandQueue> completions_;
  std::unique_ptr<HighPerformanceThreadPool> pool_;
  std::mutex pushMutex_;
};

}  // namespace corvane::thread
