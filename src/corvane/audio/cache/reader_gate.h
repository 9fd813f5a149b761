#pragma once
// Lets a writer that replaces what readers look at wait until every reader that may still see the
// old contents has left, without readers ever locking or waiting: readers enter and leave through
// one of two counters chosen by an epoch, and the writer turns the epoch and waits for the old
// counter to drain. Leaving is wait-free; entering retries only while a writer turns the epoch.

#include <atomic>
#include <cstdint>

#include "corvane/core/noncopyable.h"

namespace corvane::audio {

class ReaderGate : corvane::noncopyable {
 public:
  // Held by a reader for the time it looks at the guarded contents.
  class Pass : corvane::noncopyable {
   public:
    explicit Pass(ReaderGate& gate) : gate_(gate), counter_(gate.Enter()) {}
    ~Pass() { gate_.counters_[counter_].fetch_sub(1, std::memory_order_seq_cst); }

   private:
    ReaderGate& gate_;
    unsigned counter_;
  };

  // Returns once every reader that entered before the call has left. The guarded contents must
  // be replaced (stored) before the call. One waiter at a time.
  void WaitForReaders();

 private:
  unsigned Enter();

  std::atomic<std::uint64_t> epoch_{0};
  std::atomic<std::uint64_t> counters_[2] = {};
};

}  // namespace corvane::audio
