#pragma once
// Waiting in tests for what another thread or process does, within a limit.

#include <chrono>
#include <thread>

namespace corvane::test {

// Polls done every 20 ms until it holds (true) or the limit has passed (false).
template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace corvane::test
