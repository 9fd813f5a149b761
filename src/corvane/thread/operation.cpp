/*
 * Moves one operation through its states by atomic exchanges, so worker and stopping thread share
 * no lock for them. A pool worker calls Run, unless the job is skipped, then OnFinished, which
 * returns the operation to its queue. Cancel and Abort interrupt nothing: running work must poll
 * the state and return.
 */
#include "corvane/thread/operation.h"

#include <chrono>
#include <exception>

#include "corvane/log/log.h"
#include "corvane/thread/operation_queue.h"

namespace corvane::thread {

std::int64_t SteadyClockNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Operation::Operation(std::string name, Function work, Function completion, OperationHandle handle,
                     OperationQueue& queue, MonotonicClock clock)
    : Task(std::move(name)),
      work_(std::move(work)),
      completion_(std::move(completion)),
      handle_(handle),
      queue_(queue),
      clock_(clock) {}

void Operation::Run() {
  std::int32_t expected = PENDING;
  // Fails if a stop came first, which keeps CANCELLED or ABORTED in place.
  if (!state_.compare_exchange_strong(expected, RUNNING)) return;
  workStarted_.store(true);
  // An exception must not leave the worker thread: that would end the host process.
  try {
    if (work_) work_(*this);
  } catch (const std::exception& error) {
    CORVANE_LOG(ERROR, log::Thread) << "Operation '" << GetName() << "' (" << handle_
                                    << ") threw an exception: " << error.what();
  } catch (...) {
    CORVANE_LOG(ERROR, log::Thread)
        << "Operation '" << GetName() << "' (" << handle_ << ") threw an exception.";
  }
  expected = RUNNING;
  // A stop during the work has replaced RUNNING, so this fails and the stop state survives.
  state_.compare_exchange_strong(expected, FINISHED);
}

void Operation::OnFinished() { queue_.OnOperationFinished(*this); }

void Operation::Cancel() {
  // Stored before the state, so whoever sees CANCELLED also finds a stop time.
  stopTime_.store(clock_());
  state_.exchange(CANCELLED);
  if (ThreadPool::TaskAdapter* adapter = GetAdapter()) adapter->Cancel();
}

bool Operation::Abort() {
  stopTime_.store(clock_());
  const std::int32_t before = state_.exchange(ABORTED);
  if (ThreadPool::TaskAdapter* adapter = GetAdapter()) adapter->Cancel();
  // A second Abort finds ABORTED and returns false.
  return before == RUNNING;
}

void Operation::SetProgress(double fraction, std::int64_t step) {
  // Keeps fraction and step from the same call together.
  std::lock_guard<std::mutex> lock(progressMutex_);
  progress_.fraction = fraction;
  progress_.step = step;
}

Operation::Progress Operation::GetProgress() const {
  std::lock_guard<std::mutex> lock(progressMutex_);
  return progress_;
}

}  // namespace corvane::thread
