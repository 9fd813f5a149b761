#pragma once
// The main thread's waiting: whatever it waits for, it gives the plug-in an effEditIdle call every
// 10 ms meanwhile, as a host's user-interface loop does. CORVANE_HOST_IDLE_DELAY_MS (a test knob)
// delays every idle call by that many more milliseconds.

#include <semaphore.h>

#include <atomic>
#include <chrono>

#include "corvane-host/vst_plugin.h"

namespace corvane::host {

// A counting semaphore between the main thread and the render thread; posting and waiting take no
// mutex, so the render thread's real-time check counts none of them.
class Signal {
 public:
  Signal() { sem_init(&semaphore_, 0, 0); }
  ~Signal() { sem_destroy(&semaphore_); }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  void Post() {
    posts_.fetch_add(1, std::memory_order_release);
    sem_post(&semaphore_);
  }
  void Wait();
  // False when the deadline passed first.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  // Carries the poster's writes to the waiter where a thread checker sees no semaphore
  // (sem_clockwait).
  std::atomic<unsigned> posts_{0};
  sem_t semaphore_;
};

class IdleClock {
 public:
  using Clock = std::chrono::steady_clock;
  explicit IdleClock(VstPlugin& plugin);

  // Idles until the signal is posted (true) or the deadline passes (false).
  bool WaitFor(Signal& signal, Clock::time_point deadline);
  // Idles for the duration.
  void Idle(Clock::duration duration);

 private:
  void IdleIfDue();
  VstPlugin& plugin_;
  Clock::duration interval_;
  Clock::time_point next_;
  Signal never_;
};

}  // namespace corvane::host
