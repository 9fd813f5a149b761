#pragma once
// A named single-producer, single-consumer queue of member calls, built for the audio thread: push
// and flush allocate nothing and take no lock while there is room, commands live in place in a ring
// of fixed-size slots, and a full ring doubles (logged, since the allocation may cause a drop-out)
// rather than drop a command. The one consumer runs the calls in push order with Flush.
//
// Growth and the consumer's taking of a command exclude each other by a two-flag handshake in which
// only the producer ever waits: a flush that meets a growth stops, and the rest runs at the next.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "corvane/core/noncopyable.h"
#include "corvane/thread/command.h"
#include "corvane/thread/transactional_fifo.h"

namespace corvane::thread {

namespace internal {
// Keeps a parameter out of template deduction, so that the member function alone names the target
// type and a derived object converts to it.
template <typename T>
struct Identity {
  using Type = T;
};
}  // namespace internal

class CommandQueue : public TransactionalFifo, private corvane::noncopyable {
 public:
  // Bytes of one slot: every command type must fit into it.
  static constexpr std::size_t kSlotSize = 152;
  // Past this many slots a growth is reported as an error.
  static constexpr std::uint64_t kSuspiciousCapacity = 1000000;

  // A capacity below 2 is taken as 2 (a ring of one slot holds nothing, one of none is no ring).
  CommandQueue(std::string name, std::uint64_t capacity);
  // Destroys every queued command without running it.
  ~CommandQueue() override;

  // Producer only. Queues target->function(args...) with copies of the arguments; the token may be
  // empty. True when the command was placed; callers retry on false.
  template <typename Target, typename... Params, typename... CallArgs>
  bool Push(const LifetimeToken& token, void (Target::*function)(Params...),
            typename internal::Identity<Target>::Type* target, CallArgs&&... args);

  // Producer only. As Push, but a full ring stays as it is (no growth, no allocation, no log):
  // false then, and the caller keeps the call for later. For producers that must not allocate.
  template <typename Target, typename... Params, typename... CallArgs>
  bool TryPush(const LifetimeToken& token, void (Target::*function)(Params...),
               typename internal::Identity<Target>::Type* target, CallArgs&&... args);

  // Consumer only. Runs the commands published before the call, in push order, one at a time, on
  // the calling thread. It never waits: while the producer grows the ring it leaves the remaining
  // commands to the next flush. A command that throws is logged and the flush goes on.
  void Flush();

  void BeginTransaction() override;
  void EndTransaction() override;

  const std::string& GetName() const { return name_; }
  // Producer only: the ring's current number of slots.
  std::uint64_t GetCapacity() const { return capacity_; }

 private:
  struct alignas(8) Slot {
    unsigned char bytes[kSlotSize];
  };

  CommandBase* CommandAt(std::uint64_t index) const {
    return std::launder(reinterpret_cast<CommandBase*>(slots_[index].bytes));
  }
  // The slot after index: the same as (index + 1) mod capacity for an index inside the ring,
  // without a division.
  std::uint64_t Next(std::uint64_t index) const {
    const std::uint64_t next = index + 1;
    return next == capacity_ ? 0 : next;
  }
  std::uint64_t ProducerPosition() const {
    return transactionOpen_ ? pendingIndex_ : writeIndex_.load();
  }
  // Producer only: makes room for one command (growing the ring) and returns the slot to build it
  // in, or nullptr when there is still no room.
  void* ReserveSlot();
  void Grow();
  void Publish(std::uint64_t position);
  // Moves the oldest command to the scratch slot; the caller excludes growth.
  CommandBase* TakeOldest();

  // What the producer writes and what the consumer writes lie on cache lines of their own, so a
  // push does not take the consumer's line away from it and a flush not the producer's.
  static constexpr std::size_t kCacheLine = 64;

  std::string name_;
  alignas(kCacheLine) std::atomic<std::uint64_t> writeIndex_{0};
  std::uint64_t capacity_;
  std::unique_ptr<Slot[]> slots_;
  // The handshake between growth (producer) and taking a command out (consumer).
  std::atomic<bool> growing_{false};
  std::uint64_t pendingIndex_ = 0;
  bool transactionOpen_ = false;
  alignas(kCacheLine) std::atomic<bool> taking_{false};
  std::unique_ptr<Slot> scratch_;
  std::atomic<std::uint64_t> readIndex_{0};
};

template <typename Target, typename... Params, typename... CallArgs>
bool CommandQueue::Push(const LifetimeToken& token, void (Target::*function)(Params...),
                        typename internal::Identity<Target>::Type* target, CallArgs&&... args) {
  using Type = Command<Target, Params...>;
  static_assert(sizeof(Type) <= kSlotSize, "the command does not fit into a queue slot");
  static_assert(alignof(Type) <= alignof(Slot), "the command needs a wider alignment than a slot");
  void* slot = ReserveSlot();
  if (slot == nullptr) return false;
  new (slot) Type(token, function, target, std::forward<CallArgs>(args)...);
  Publish(ProducerPosition());
  return true;
}

template <typename Target, typename... Params, typename... CallArgs>
bool CommandQueue::TryPush(const LifetimeToken& token, void (Target::*function)(Params...),
                           typename internal::Identity<Target>::Type* target, CallArgs&&... args) {
  using Type = Command<Target, Params...>;
  static_assert(sizeof(Type) <= kSlotSize, "the command does not fit into a queue slot");
  static_assert(alignof(Type) <= alignof(Slot), "the command needs a wider alignment than a slot");
  const std::uint64_t position = ProducerPosition();
  if (Next(position) == readIndex_.load()) return false;
  new (slots_[position].bytes) Type(token, function, target, std::forward<CallArgs>(args)...);
  Publish(position);
  return true;
}

}  // namespace corvane::thread
