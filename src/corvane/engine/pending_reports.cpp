/*
 * Marked slots travel through a ring of pointers, and a slot leaves only once the command queue
 * has taken its report. A refused slot stays at the head, so the next send starts with it. Ring
 * and counters have no lock, so posting, sending and ending a block belong on one thread.
 */
#include "corvane/engine/pending_reports.h"

#include "corvane/log/realtime_log.h"

namespace corvane::quillfin::engine {

PendingReportTable::PendingReportTable(thread::CommandQueue& queue, std::size_t capacity)
    : queue_(&queue) {
  slots_.reserve(capacity);
  waiting_.reserve(capacity);
}

PendingReportTable::~PendingReportTable() = default;

void PendingReportTable::Register(std::unique_ptr<PendingReportSlot> slot) {
  // Before processing, so nothing waits yet: the ring simply gets one place more.
  slots_.push_back(std::move(slot));
  waiting_.push_back(nullptr);
}

void PendingReportTable::MarkPending(PendingReportSlot& slot) {
  if (slot.pending_) return;
  slot.pending_ = true;
  // A slot is listed at most once, so the ring can't overflow. With 4 places, head 3 and 2
  // waiting, the next goes to place 1.
  waiting_[(waitingHead_ + waitingCount_) % waiting_.size()] = &slot;
  ++waitingCount_;
}

void PendingReportTable::Send() {
  while (waitingCount_ > 0) {
    PendingReportSlot* slot = waiting_[waitingHead_];
    if (!slot->TrySend(*queue_)) {
      ++deferred_;
      ++totalDeferred_;
      return;
    }
    slot->pending_ = false;
    waitingHead_ = (waitingHead_ + 1) % waiting_.size();
    --waitingCount_;
  }
}

void PendingReportTable::EndBlock() {
  Send();
  if (deferred_ == 0) return;
  CORVANE_RT_LOG(WARNING, log::Engine)
      << "The command queue '" << queue_->GetName().c_str() << "' was full: " << deferred_
      << " reports waited for a later block";
  deferred_ = 0;
}

}  // namespace corvane::quillfin::engine
