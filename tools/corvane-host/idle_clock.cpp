/*
 * Lets a thread sleep on a semaphore while the plug-in still gets its regular idle calls. A wait
 * is cut into pieces that end at the next idle time or at the deadline, whichever is earlier, and
 * each piece starts by making the idle call if it is due. Plain idling is the same wait on a
 * signal that nobody posts.
 */
#include "corvane-host/idle_clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace corvane::host {
namespace {

constexpr std::chrono::milliseconds kIdleInterval{10};

std::chrono::milliseconds ExtraDelay() {
  const char* text = std::getenv("CORVANE_HOST_IDLE_DELAY_MS");
  if (text == nullptr) return std::chrono::milliseconds(0);
  // Text that is no number reads as 0, and values outside 1 to 9999 add no delay.
  const long value = std::strtol(text, nullptr, 10);
  return std::chrono::milliseconds(value > 0 && value < 10000 ? value : 0);
}

}  // namespace

void Signal::Wait() {
  // A signal handler can interrupt the wait without a post, so EINTR waits again.
  while (sem_wait(&semaphore_) != 0 && errno == EINTR) {
  }
  posts_.load(std::memory_order_acquire);
}

bool Signal::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  const auto since = deadline.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec at{};
  // The deadline is split into whole seconds and the rest: 1.25 s becomes 1 and 250000000 ns.
  at.tv_sec = static_cast<time_t>(seconds.count());
  at.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  // steady_clock is CLOCK_MONOTONIC here.
  while (true) {
    if (sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &at) == 0) {
      posts_.load(std::memory_order_acquire);
      return true;
    }
    if (errno != EINTR) return false;
  }
}

IdleClock::IdleClock(VstPlugin& plugin)
    : plugin_(plugin), interval_(kIdleInterval + ExtraDelay()), next_(Clock::now() + interval_) {}

void IdleClock::IdleIfDue() {
  const Clock::time_point now = Clock::now();
  if (now < next_) return;
  plugin_.Dispatch(effEditIdle);
  next_ += interval_;
  // With a 10 ms interval and a call due at 100, running at 103 makes the next one due at 110,
  // while running at 125 makes it 135.
  if (next_ <= now) next_ = now + interval_;  // fallen behind: no burst of idle calls
}

bool IdleClock::WaitFor(Signal& signal, Clock::time_point deadline) {
  while (true) {
    IdleIfDue();
    // False may only mean that an idle call is due, so the deadline is checked separately below.
    if (signal.WaitUntil(std::min(next_, deadline))) return true;
    if (Clock::now() >= deadline) return false;
  }
}

void IdleClock::Idle(Clock::duration duration) { WaitFor(never_, Clock::now() + duration); }

}  // namespace corvane::host
