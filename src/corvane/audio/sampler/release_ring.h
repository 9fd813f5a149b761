#pragma once
// Carries references to shared objects from the audio thread to a thread that may free them: the
// audio thread puts in what it no longer needs, another thread drains the ring, and whatever nobody
// else holds is freed there. Preallocated; one thread puts, one thread drains.

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "corvane/core/noncopyable.h"

namespace corvane::audio {

template <typename T>
class ReleaseRing : corvane::noncopyable {
 public:
  // Holds up to capacity references between two drains.
  explicit ReleaseRing(std::size_t capacity) : slots_(capacity + 1) {}

  // The putting thread: moves the reference in (it is left empty) unless the ring is full; then
  // the reference stays with the caller and false is returned. Never allocates nor frees: the
  // reference is moved, not copied, so the drain cannot leave the last one here.
  bool Put(std::shared_ptr<T>& reference) {
    const std::size_t write = write_.load(std::memory_order_relaxed);
    const std::size_t next = (write + 1) % slots_.size();
    if (next == read_.load(std::memory_order_acquire)) return false;
    slots_[write] = std::move(reference);  // the slot was left empty by the drain
    write_.store(next, std::memory_order_release);
    return true;
  }

  // The draining thread: lets go of every reference put in so far; returns how many.
  std::size_t Drain() {
    std::size_t released = 0;
    std::size_t read = read_.load(std::memory_order_relaxed);
    while (read != write_.load(std::memory_order_acquire)) {
      slots_[read].reset();
      read = (read + 1) % slots_.size();
      read_.store(read, std::memory_order_release);
      ++released;
    }
    return released;
  }

 private:
  std::vector<std::shared_ptr<T>> slots_;
  alignas(64) std::atomic<std::size_t> read_{0};
  alignas(64) std::atomic<std::size_t> write_{0};
};

}  // namespace corvane::audio
