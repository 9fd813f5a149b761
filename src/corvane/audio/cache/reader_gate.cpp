#include "corvane/audio/cache/reader_gate.h"

#include <thread>

namespace corvane::audio {

unsigned ReaderGate::Enter() {
  for (;;) {
    const std::uint64_t epoch = epoch_.load(std::memory_order_seq_cst);
    const unsigned counter = static_cast<unsigned>(epoch & 1u);
    counters_[counter].fetch_add(1, std::memory_order_seq_cst);
    // A writer that turned the epoch meanwhile may already have seen this counter empty: enter
    // again under the new epoch.
    if (epoch_.load(std::memory_order_seq_cst) == epoch) return counter;
    counters_[counter].fetch_sub(1, std::memory_order_seq_cst);
  }
}

void ReaderGate::WaitForReaders() {
  const std::uint64_t epoch = epoch_.fetch_add(1, std::memory_order_seq_cst);
  const unsigned counter = static_cast<unsigned>(epoch & 1u);
  while (counters_[counter].load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

}  // namespace corvane::audio
