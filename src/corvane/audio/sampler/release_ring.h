#pragma once
// Carries references to shared objects from the audio thread to a thread that may free them: the
// audio thread puts in what it no longer needs, another thread drains the ring, and whatever nobody
// else holds is freed there. Preallocated; one thread puts, one thread drains.

#include <boost/lockfree/spsc_queue.hpp>

#include <cstddef>
#include <memory>

#include "corvane/core/noncopyable.h"

namespace corvane::audio {

template <typename T>
class ReleaseRing : corvane::noncopyable {
 public:
  explicit ReleaseRing(std::size_t capacity) : queue_(capacity) {}

  // The putting thread: takes the reference (which is left empty) unless the ring is full; then
  // the reference stays with the caller and false is returned. Never allocates nor frees.
  bool Put(std::shared_ptr<T>& reference) {
    if (!queue_.push(reference)) return false;
    reference.reset();
    return true;
  }

  // The draining thread: lets go of every reference put in so far; returns how many.
  std::size_t Drain() {
    std::size_t released = 0;
    std::shared_ptr<T> reference;
    while (queue_.pop(reference)) {
      reference.reset();
      ++released;
    }
    return released;
  }

 private:
  boost::lockfree::spsc_queue<std::shared_ptr<T>> queue_;
};

}  // namespace corvane::audio
