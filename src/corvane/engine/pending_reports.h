#pragma once
// How an audio half reports to its message half without ever growing or waiting on the ".Main"
// queue. Every report has a fixed slot, registered before processing starts: one per state (the
// last MIDI note, the playing slot with its playhead, the beat) and one per pad or per value for
// reports that must arrive (a note on an empty pad, a host-caused model write). A slot keeps only
// the latest value posted to it. Posted slots go out in the order they were first posted while
// the queue has room; the others wait, keeping their latest value, for a later block. Nothing in
// Post, Send or EndBlock allocates, frees, locks or logs through glog.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvane/core/noncopyable.h"
#include "corvane/thread/command_queue.h"

namespace corvane::quillfin::engine {

class PendingReportTable;

// One report slot: a member call of the message half and the latest arguments posted for it.
class PendingReportSlot : private corvane::noncopyable {
 public:
  virtual ~PendingReportSlot() = default;
  bool IsPending() const { return pending_; }

 private:
  friend class PendingReportTable;
  // Pushes the latest arguments when the queue has room; false when it is full.
  virtual bool TrySend(thread::CommandQueue& queue) = 0;

  bool pending_ = false;
};

template <typename Target, typename... Args>
class PendingReport final : public PendingReportSlot {
 public:
  using Function = void (Target::*)(Args...);

  PendingReport(Function function, Target* target) : function_(function), target_(target) {}

 private:
  friend class PendingReportTable;

  template <typename... Values>
  void Store(Values&&... values) {
    values_ = std::tuple<std::decay_t<Args>...>(std::forward<Values>(values)...);
  }

  bool TrySend(thread::CommandQueue& queue) override {
    return std::apply(
        [&](const auto&... values) {
          return queue.TryPush(thread::kNoLifetimeToken, function_, target_, values...);
        },
        values_);
  }

  Function function_;
  Target* target_;
  std::tuple<std::decay_t<Args>...> values_{};
};

class PendingReportTable : private corvane::noncopyable {
 public:
  // Reports go into the queue; room is made for capacity slots at once.
  PendingReportTable(thread::CommandQueue& queue, std::size_t capacity);
  ~PendingReportTable();

  // Before processing starts (message thread): a new slot for calls of target->function. Only the
  // slots a table made are posted to it.
  template <typename Target, typename... Args>
  PendingReport<Target, Args...>& Add(void (Target::*function)(Args...), Target* target) {
    auto slot = std::make_unique<PendingReport<Target, Args...>>(function, target);
    PendingReport<Target, Args...>& added = *slot;
    Register(std::move(slot));
    return added;
  }

  // Audio thread. Keeps the values as the slot's latest report, then sends what the queue takes.
  template <typename Target, typename... Args, typename... Values>
  void Post(PendingReport<Target, Args...>& slot, Values&&... values) {
    slot.Store(std::forward<Values>(values)...);
    MarkPending(slot);
    Send();
  }

  // Audio thread. Sends waiting reports, oldest first, until the queue is full.
  void Send();
  // Audio thread, at the end of a block: sends what it can; when reports had to wait during the
  // block, says how many through the real-time log.
  void EndBlock();

  std::size_t GetWaitingCount() const { return waitingCount_; }
  // Posts that found the queue full, since the last block end.
  std::uint64_t GetDeferredCount() const { return deferred_; }
  // Every deferred post since the table was made.
  std::uint64_t GetTotalDeferredCount() const { return totalDeferred_; }
  const thread::CommandQueue& GetQueue() const { return *queue_; }

 private:
  void Register(std::unique_ptr<PendingReportSlot> slot);
  void MarkPending(PendingReportSlot& slot);

  thread::CommandQueue* queue_;
  std::vector<std::unique_ptr<PendingReportSlot>> slots_;
  // The waiting slots in the order they were first posted: a ring as long as the table.
  std::vector<PendingReportSlot*> waiting_;
  std::size_t waitingHead_ = 0;
  std::size_t waitingCount_ = 0;
  std::uint64_t deferred_ = 0;
  std::uint64_t totalDeferred_ = 0;
};

}  // namespace corvane::quillfin::engine
