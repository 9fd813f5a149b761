/*
 * Ties together a worker pool, a map of operations by handle and a queue of finishing commands.
 * AddOperation stores the operation and submits it, the worker that ends it pushes its handle
 * through OnOperationFinished, and Flush runs FinishOperation, which looks the handle up again.
 * The map and the open flag have no lock because the owner's thread alone uses them; workers reach
 * the owner just through the command queue, under the push mutex.
 */
#include "corvane/thread/operation_queue.h"

#include <utility>

#include "corvane/log/log.h"
#include "corvane/platform/processor_topology.h"

namespace corvane::thread {

namespace {

// In mode 1 a count below 2 becomes 1, so a reported 0 still gives one worker and a negative
// number is never cast to a huge unsigned one.
std::uint64_t WorkerCount(const OperationQueue::Settings& settings) {
  switch (settings.threadCountMode) {
    case 1: {
      const int threads = platform::GetHardwareThreadCount();
      return threads < 2 ? 1 : static_cast<std::uint64_t>(threads);
    }
    case 2:
      return static_cast<std::uint64_t>(platform::GetPhysicalCoreCount());
    default:
      return settings.threadCount;
  }
}

}  // namespace

OperationQueue::OperationQueue(const Settings& settings, const std::string& name,
                               MonotonicClock clock)
    : name_(name), clock_(clock) {
  HighPerformanceThreadPool::Settings pool;
  pool.threadCount = WorkerCount(settings);
  pool.priorityMode = settings.priority == 1 ? HighPerformanceThreadPool::LOWEST_PRIORITY
                                             : HighPerformanceThreadPool::NORMAL_PRIORITY;
  pool_ = std::make_unique<HighPerformanceThreadPool>(name_, pool);
  open_ = true;
  completions_ = std::make_unique<CommandQueue>(name_, kCompletionQueueCapacity);
  pool_->Start();
}

OperationQueue::~OperationQueue() {
  // Aborting comes first so that Stop has less running work to wait for.
  for (auto& entry : operations_) entry.second->Abort();
  pool_->Stop();
  // Safe to free only after Stop: the pool holds plain references to the tasks, which must outlive
  // their last use by a worker.
  operations_.clear();
  open_ = false;
  pool_.reset();
  completions_.reset();  // its finishing commands are destroyed unrun
}

OperationHandle OperationQueue::AddOperation(Operation::Function work,
                                             Operation::Function completion) {
  // Handles start at 1, so 0 can't be mistaken for a live operation.
  if (!open_) return 0;
  const OperationHandle handle = nextHandle_++;
  auto operation = std::make_unique<Operation>("Operation", std::move(work), std::move(completion),
                                               handle, *this, clock_);
  // Taken before the move empties the pointer. The map holds pointers, so a later rehash leaves
  // the operation itself in place.
  Operation& submitted = *operation;
  operations_.emplace(handle, std::move(operation));
  pool_->Submit(submitted);
  return handle;
}

Operation::Progress OperationQueue::GetProgress(OperationHandle handle) const {
  if (const Operation* operation = Find(handle)) return operation->GetProgress();
  CORVANE_LOG(ERROR, log::Thread) << "Progress requested for an operation handle '" << handle
                                  << "' with no corresponding operation.";
  return {};
}

void OperationQueue::AbortOperation(OperationHandle handle) {
  if (!open_) return;
  if (Operation* operation = Find(handle)) operation->Abort();
}

Operation* OperationQueue::Find(OperationHandle handle) const {
  const auto found = operations_.find(handle);
  return found == operations_.end() ? nullptr : found->second.get();
}

void OperationQueue::OnOperationFinished(Operation& operation) {
  // Read before waiting for the mutex, so time spent queueing behind other workers is not counted
  // as slow exit.
  const std::int64_t now = clock_();
  const Operation::State state = operation.GetState();
  // Work that was skipped before it started has no exit to time.
  if (operation.HasWorkStarted() &&
      (state == Operation::CANCELLED || state == Operation::ABORTED)) {
    const std::int64_t elapsed = now - operation.GetStopTime();
    if (elapsed > Operation::kSlowExitNanoseconds)
      CORVANE_LOG(WARNING, log::Thread)
          << "Operation '" << operation.GetName() << "' (" << operation.GetHandle()
          << ") was cancelled or aborted but took " << elapsed / 1000000 << "ms to exit.";
  }
  const OperationHandle handle = operation.GetHandle();
  // Once pushed, the owner may delete the operation at any moment: it is not touched after this.
  std::lock_guard<std::mutex> lock(pushMutex_);
  // A refused push is repeated at once, so no finishing command is dropped. The worker spins with
  // the mutex held until the owner's Flush makes room.
  while (!completions_->Push(LifetimeToken(), &OperationQueue::FinishOperation, this, handle)) {
  }
}

void OperationQueue::FinishOperation(OperationHandle handle) {
  if (!open_) return;
  Operation* operation = Find(handle);
  if (operation == nullptr) return;
  // Removed after the completion, also when the completion throws; looked up again because the
  // completion may add operations to the map.
  struct Removal {
    OperationQueue& queue;
    OperationHandle handle;
    ~Removal() { queue.operations_.erase(handle); }
  } removal{*this, handle};
  // The state is read at Flush time, not when the command was queued. A CANCELLED operation still
  // gets its completion.
  if (operation->GetState() != Operation::ABORTED && operation->completion_)
    operation->completion_(*operation);
}

}  // namespace corvane::thread
