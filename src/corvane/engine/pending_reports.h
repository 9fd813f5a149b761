#pragma once
// How an audio half reports to its message half without ever growing or waiting on the ".Main"
// queue. Every report has a fixed slot, registered before processing starts: one per state (the
// last MIDI note, the playing slot with its playhead, the beat) and one per pad or per value for
// reports that must arrive (a note on an empty pad, a host-caused model write). A slot keeps only
// the latest value posted to it. Posted slots go out in the order they were first posted while
// the queue has room; the others wait, keeping their latest value, for a later block. Nothing in
// Post, Send or EndBlock allocates, frees, locks or logs through glog.
//
// A slot of the latest value (LatestValueReport, for a model value the host writes) is also
// replaced while it waits in the queue: it stands there at most once, and what the message half
// runs is the value posted last, so an automation flood leaves no stale values in the queue and
// the newest never waits behind them. Every other slot sends each post that the queue takes, in
// post order (each note-on and note-off of a block arrives).

#include <atomic>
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

// A report slot of one model value: a post while the slot waits in the queue replaces the value
// that waiting entry delivers. The values pass from the audio thread to the message thread through
// three buffers (one being written, one ready, one being read) swapped by one atomic word, so
// neither side waits or copies under a lock.
template <typename Target, typename... Args>
class LatestValueReport final : public PendingReportSlot {
 public:
  using Function = void (Target::*)(Args...);

  LatestValueReport(Function function, Target* target) : function_(function), target_(target) {}

 private:
  friend class PendingReportTable;
  using Values = std::tuple<std::decay_t<Args>...>;
  // The audio thread assigns the values: that allocates nothing only for plain values.
  static_assert((std::is_trivially_copyable_v<std::decay_t<Args>> && ...),
                "a latest-value report carries plain values only");
  static constexpr unsigned kIndex = 3;
  static constexpr unsigned kFresh = 4;

  // Audio thread.
  template <typename... Posted>
  void Store(Posted&&... values) {
    buffers_[back_] = Values(std::forward<Posted>(values)...);
    back_ = ready_.exchange(back_ | kFresh) & kIndex;
  }
  // Audio thread, after Store: whether an entry of this slot waits in the queue, which then
  // delivers what was stored (its run clears the mark before it reads the ready buffer).
  bool IsQueued() const { return queued_.load(); }

  bool TrySend(thread::CommandQueue& queue) override {
    if (queued_.load()) return true;
    queued_.store(true);
    if (queue.TryPush(thread::kNoLifetimeToken, &LatestValueReport::Deliver, this)) return true;
    queued_.store(false);
    return false;
  }

  // Message thread, from the queue: runs the report with the values posted last, unless an
  // earlier entry already delivered them.
  void Deliver() {
    queued_.store(false);
    if ((ready_.load() & kFresh) == 0) return;
    front_ = ready_.exchange(front_) & kIndex;
    std::apply([this](const auto&... values) { (target_->*function_)(values...); },
               buffers_[front_]);
  }

  Function function_;
  Target* target_;
  Values buffers_[3]{};
  unsigned back_ = 0;   // audio thread's
  unsigned front_ = 1;  // message thread's
  std::atomic<unsigned> ready_{2};
  std::atomic<bool> queued_{false};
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

  // Before processing starts (message thread): a new latest-value slot.
  template <typename Target, typename... Args>
  LatestValueReport<Target, Args...>& AddLatest(void (Target::*function)(Args...), Target* target) {
    auto slot = std::make_unique<LatestValueReport<Target, Args...>>(function, target);
    LatestValueReport<Target, Args...>& added = *slot;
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
  // Audio thread. The same for a latest-value slot, which waits for nothing while an entry of it
  // is in the queue: that entry delivers these values.
  template <typename Target, typename... Args, typename... Values>
  void Post(LatestValueReport<Target, Args...>& slot, Values&&... values) {
    slot.Store(std::forward<Values>(values)...);
    if (!slot.IsQueued()) MarkPending(slot);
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
