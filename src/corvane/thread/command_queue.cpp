#include "corvane/thread/command_queue.h"

#include <exception>
#include <thread>

#include "corvane/log/log.h"

namespace corvane::thread {

CommandQueue::CommandQueue(std::string name, std::uint64_t capacity)
    : name_(std::move(name)),
      capacity_(capacity < 2 ? 2 : capacity),
      slots_(new Slot[capacity_]),
      scratch_(new Slot) {}

CommandQueue::~CommandQueue() {
  // Nobody pushes or flushes any more.
  while (readIndex_.load() != writeIndex_.load()) TakeOldest()->~CommandBase();
  // Commands of a transaction that never ended are in the ring too; they are released unrun.
  if (transactionOpen_) {
    for (std::uint64_t i = writeIndex_.load(); i != pendingIndex_; i = Next(i))
      CommandAt(i)->~CommandBase();
  }
}

void* CommandQueue::ReserveSlot() {
  std::uint64_t position = ProducerPosition();
  if (Next(position) == readIndex_.load()) {
    Grow();
    position = ProducerPosition();
    // Only a growth that could not allocate leaves the ring full.
    if (Next(position) == readIndex_.load()) {
      CORVANE_LOG(WARNING, log::Audio) << "A command could not be added to the command queue '"
                                       << name_ << "' because the queue is full.";
      return nullptr;
    }
  }
  return slots_[position].bytes;
}

void CommandQueue::Grow() {
  // Wait until the consumer is not moving a command out; from here on it will not start to.
  growing_.exchange(true);
  for (int spins = 0; taking_.load(); ++spins) {
    if (spins < 64)
      PauseProcessor();
    else
      std::this_thread::yield();
  }
  struct EndOfGrowth {
    std::atomic<bool>& growing;
    ~EndOfGrowth() { growing.store(false); }
  } endOfGrowth{growing_};
  const std::uint64_t grown = capacity_ * 2;
  CORVANE_LOG(WARNING, log::Audio)
      << "The command queue '" << name_ << "' is full and will be doubled in size to " << grown
      << " This requires a memory allocation and may cause audio "
         "drop outs.";
  std::unique_ptr<Slot[]> ring(new (std::nothrow) Slot[grown]);
  if (!ring) return;  // Push reports that there is no room
  // Oldest first, including the unpublished commands of an open transaction.
  const std::uint64_t read = readIndex_.load();
  const std::uint64_t end = ProducerPosition();
  std::uint64_t moved = 0;
  for (std::uint64_t i = read; i != end; i = Next(i), ++moved) {
    CommandBase* command = CommandAt(i);
    command->MoveTo(ring[moved].bytes);
    command->~CommandBase();
  }
  slots_ = std::move(ring);
  writeIndex_.exchange((writeIndex_.load() + capacity_ - read) % capacity_);
  pendingIndex_ = (pendingIndex_ + capacity_ - read) % capacity_;
  readIndex_.exchange(0);
  capacity_ = grown;
  if (grown > kSuspiciousCapacity)
    CORVANE_LOG(ERROR, log::Audio)
        << "The command queue '" << name_ << "' has increased in size to " << grown
        << " which is likely a symptom of an error, usually that the "
           "flushing thread is blocked";
}

void CommandQueue::Publish(std::uint64_t position) {
  const std::uint64_t next = Next(position);
  if (transactionOpen_)
    pendingIndex_ = next;
  else
    writeIndex_.exchange(next);
}

CommandBase* CommandQueue::TakeOldest() {
  const std::uint64_t read = readIndex_.load();
  CommandBase* command = CommandAt(read);
  CommandBase* taken = command->MoveTo(scratch_->bytes);
  command->~CommandBase();
  readIndex_.exchange(Next(read));
  return taken;
}

void CommandQueue::Flush() {
  std::uint64_t goal = writeIndex_.load();
  if (readIndex_.load() == goal) return;
  do {
    // Sequentially consistent on both sides: either this sees the growth, or the growth waits.
    taking_.exchange(true);
    if (growing_.load()) {
      taking_.store(false, std::memory_order_release);
      return;
    }
    if (readIndex_.load() == writeIndex_.load()) {
      goal = writeIndex_.load();
      taking_.store(false, std::memory_order_release);
      continue;
    }
    CommandBase* command = TakeOldest();
    taking_.store(false, std::memory_order_release);
    try {
      command->Execute();
    } catch (const std::exception& error) {
      CORVANE_LOG(ERROR, log::Thread) << "A command of the command queue '" << name_
                                      << "' threw an exception: " << error.what();
    } catch (...) {
      CORVANE_LOG(ERROR, log::Thread)
          << "A command of the command queue '" << name_ << "' threw an exception.";
    }
    command->~CommandBase();
  } while (readIndex_.load() != goal);
}

void CommandQueue::BeginTransaction() {
  transactionOpen_ = true;
  pendingIndex_ = writeIndex_.load();
}

void CommandQueue::EndTransaction() {
  transactionOpen_ = false;
  writeIndex_.exchange(pendingIndex_);
}

}  // namespace corvane::thread
