#pragma once
// Spin flags: a 32-bit integer, 0 free and 1 held, taken by exchange. The audio thread tries a flag
// once and never waits; the message thread spins on it for the short time the audio thread holds
// it.

#include <atomic>
#include <cstdint>

#include "corvane/core/noncopyable.h"

namespace corvane::thread {

using SpinFlag = std::atomic<std::int32_t>;

// Tells the processor that the caller is spinning.
inline void PauseProcessor() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Takes the flag, spinning until it was free.
inline void SpinAcquire(SpinFlag& flag) {
  while (flag.exchange(1) != 0) PauseProcessor();
}

// Takes the flag if it is free; a held flag stays held by its holder.
inline bool TryAcquire(SpinFlag& flag) { return flag.exchange(1) == 0; }

inline void ReleaseSpinFlag(SpinFlag& flag) { flag.exchange(0); }

// Holds a spin flag for the life of the scope.
class ScopedSpinLock : private corvane::noncopyable {
 public:
  explicit ScopedSpinLock(SpinFlag& flag) : flag_(&flag) { SpinAcquire(*flag_); }
  ~ScopedSpinLock() { ReleaseSpinFlag(*flag_); }

 private:
  SpinFlag* flag_;
};

// Tries a spin flag once; releases it at scope end only when the try took it.
class ScopedTryLock : private corvane::noncopyable {
 public:
  explicit ScopedTryLock(SpinFlag& flag) : flag_(&flag), acquired_(TryAcquire(flag)) {}
  ~ScopedTryLock() {
    if (acquired_) ReleaseSpinFlag(*flag_);
  }

  bool IsAcquired() const { return acquired_; }
  explicit operator bool() const { return acquired_; }

 private:
  SpinFlag* flag_;
  bool acquired_;
};

}  // namespace corvane::thread
