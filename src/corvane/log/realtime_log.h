#pragma once
// Log lines from the audio thread: CORVANE_RT_LOG(ERROR, corvane::log::Audio) << "text" << value;
// glog allocates, locks and writes files, so a real-time line is formatted into a fixed record and
// pushed into a preallocated lock-free ring; DrainRealtimeLog, on a thread that may block, writes
// the waiting lines to their channels exactly as CORVANE_LOG would have. Lines that find the ring
// full are counted and reported once by the next drain. Numbers are written as a classic-locale
// stream writes them (six significant digits), whatever locale the host has set.

#include <glog/logging.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

#include "corvane/log/channels.h"

namespace corvane::log {

// Text bytes a real-time line keeps (longer text is cut), and lines the ring holds.
constexpr std::size_t kRealtimeLineBytes = 238;
constexpr std::size_t kRealtimeLogCapacity = 256;

// Writes every waiting line through glog in the order they were pushed, then, when lines were
// dropped since the last report, one WARNING on the "Log" channel with their number. Returns the
// number of lines written (the report not included). Any thread; not the audio thread.
std::size_t DrainRealtimeLog();

// Lines dropped because the ring was full, since the last report.
std::uint64_t DroppedRealtimeLines();

// Drains the real-time log on a thread of its own every interval while it lives, and once more
// when it is destroyed.
class RealtimeLogDrainer {
 public:
  explicit RealtimeLogDrainer(std::chrono::milliseconds interval = std::chrono::milliseconds(20));
  ~RealtimeLogDrainer();
  RealtimeLogDrainer(const RealtimeLogDrainer&) = delete;
  RealtimeLogDrainer& operator=(const RealtimeLogDrainer&) = delete;

 private:
  void Run();

  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

namespace internal {

// One real-time line in the making; pushed into the ring when it goes out of scope.
class RealtimeLine {
 public:
  RealtimeLine(google::LogSeverity severity, Channel channel);
  ~RealtimeLine();
  RealtimeLine(const RealtimeLine&) = delete;
  RealtimeLine& operator=(const RealtimeLine&) = delete;

  RealtimeLine& operator<<(std::string_view text);
  RealtimeLine& operator<<(const char* text) { return *this << std::string_view(text); }
  RealtimeLine& operator<<(char c) { return *this << std::string_view(&c, 1); }
  RealtimeLine& operator<<(bool value) { return *this << (value ? '1' : '0'); }
  RealtimeLine& operator<<(int value) { return *this << static_cast<long long>(value); }
  RealtimeLine& operator<<(long value) { return *this << static_cast<long long>(value); }
  RealtimeLine& operator<<(long long value);
  RealtimeLine& operator<<(unsigned value) {
    return *this << static_cast<unsigned long long>(value);
  }
  RealtimeLine& operator<<(unsigned long value) {
    return *this << static_cast<unsigned long long>(value);
  }
  RealtimeLine& operator<<(unsigned long long value);
  RealtimeLine& operator<<(float value) { return *this << static_cast<double>(value); }
  RealtimeLine& operator<<(double value);

 private:
  google::LogSeverity severity_;
  Channel channel_;
  std::size_t length_ = 0;
  char text_[kRealtimeLineBytes];
};

}  // namespace internal
}  // namespace corvane::log

#define CORVANE_RT_LOG(severity, channel) \
  ::corvane::log::internal::RealtimeLine(::google::GLOG_##severity, (channel))
