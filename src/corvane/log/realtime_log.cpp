/*
 * Carries log lines from threads that must not block to one that may. A RealtimeLine collects its
 * text in its own buffer and its destructor pushes the finished record into the shared ring, or
 * adds to the dropped count when there is no room. DrainRealtimeLog empties the ring under
 * drainMutex, which producers never touch, and then reports and resets that count.
 * RealtimeLogDrainer calls it periodically from its thread and a last time after joining that
 * thread.
 */
#include "corvane/log/realtime_log.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>

#include "corvane/log/log.h"

namespace corvane::log {
namespace {

struct Record {
  google::LogSeverity severity;
  Channel channel;
  std::uint16_t length;
  char text[kRealtimeLineBytes];
};

// A bounded multi-producer queue (each cell carries a sequence number telling whose turn it is), so
// that several audio threads of one process can push without locks; one drainer at a time pops.
class Ring {
 public:
  Ring() {
    for (std::size_t i = 0; i < kRealtimeLogCapacity; ++i)
      cells_[i].sequence.store(i, std::memory_order_relaxed);
  }

  // Position p may be filled when its cell's sequence is p; filling sets p + 1 and popping sets p
  // + 256. Cell 0 thus goes 0, 1, 256, and 256 is the next position that maps to it.
  bool Push(const Record& record) {
    std::size_t position = tail_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = cells_[position % kRealtimeLogCapacity];
      const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
      const auto difference =
          static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position);
      if (difference == 0) {
        // Winning the exchange makes the position this producer's alone, so the record can be
        // copied without a lock. A failed exchange reloads position and the loop tries again.
        if (tail_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
          cell.record = record;
          // The release store pairs with the acquire load in Pop: the drainer must not see the new
          // sequence before the whole record.
          cell.sequence.store(position + 1, std::memory_order_release);
          return true;
        }
      } else if (difference < 0) {
        return false;  // full
      } else {
        // Another producer has already claimed this position, so start again from the current
        // tail.
        position = tail_.load(std::memory_order_relaxed);
      }
    }
  }

  bool Pop(Record& record) {
    const std::size_t position = head_;
    Cell& cell = cells_[position % kRealtimeLogCapacity];
    // A position claimed but not yet published also ends the drain here, even if later ones are
    // ready; this keeps the order, and a later drain picks them up.
    if (cell.sequence.load(std::memory_order_acquire) != position + 1) return false;
    record = cell.record;
    cell.sequence.store(position + kRealtimeLogCapacity, std::memory_order_release);
    head_ = position + 1;
    return true;
  }

 private:
  struct Cell {
    std::atomic<std::size_t> sequence;
    Record record;
  };
  Cell cells_[kRealtimeLogCapacity];
  // Separate cache lines keep producers moving the tail from slowing the drainer's head, and the
  // reverse.
  alignas(64) std::atomic<std::size_t> tail_{0};
  alignas(64) std::size_t head_ = 0;  // the drainer's, under drainMutex
};

Ring ring;
std::atomic<std::uint64_t> dropped{0};
std::mutex drainMutex;  // one drainer at a time; never taken by producers

}  // namespace

std::size_t DrainRealtimeLog() {
  std::lock_guard<std::mutex> lock(drainMutex);
  std::size_t written = 0;
  Record record;
  while (ring.Pop(record)) {
    internal::Line(record.severity, record.channel).stream()
        << std::string_view(record.text, record.length);
    ++written;
  }
  // Reading and zeroing in one step means that a line dropped meanwhile is counted for the next
  // report, not lost.
  if (const std::uint64_t lost = dropped.exchange(0, std::memory_order_relaxed)) {
    CORVANE_LOG(WARNING, Log) << "The audio thread's log was full: " << lost
                              << " lines were dropped";
  }
  return written;
}

std::uint64_t DroppedRealtimeLines() { return dropped.load(std::memory_order_relaxed); }

// The thread starts in the initializer list, so thread_ must stay the last member: Run uses the
// mutex, the condition variable and the flag at once.
RealtimeLogDrainer::RealtimeLogDrainer(std::chrono::milliseconds interval)
    : interval_(interval), thread_([this] { Run(); }) {}

RealtimeLogDrainer::~RealtimeLogDrainer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  DrainRealtimeLog();
}

void RealtimeLogDrainer::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, interval_, [this] { return stopping_; });
    // Released while glog writes, so that the destructor can set stopping_ without waiting for the
    // output.
    lock.unlock();
    DrainRealtimeLog();
    lock.lock();
  }
}

namespace internal {

RealtimeLine::RealtimeLine(google::LogSeverity severity, Channel channel)
    : severity_(severity), channel_(channel) {}

RealtimeLine::~RealtimeLine() {
  Record record;
  record.severity = severity_;
  record.channel = channel_;
  record.length = static_cast<std::uint16_t>(length_);
  std::memcpy(record.text, text_, length_);
  if (!ring.Push(record)) dropped.fetch_add(1, std::memory_order_relaxed);
}

RealtimeLine& RealtimeLine::operator<<(std::string_view text) {
  // length_ never exceeds the buffer size, so the subtraction cannot wrap. With 230 bytes held, a
  // 20-byte text keeps its first 8.
  const std::size_t n = std::min(text.size(), kRealtimeLineBytes - length_);
  std::memcpy(text_ + length_, text.data(), n);
  length_ += n;
  return *this;
}

RealtimeLine& RealtimeLine::operator<<(long long value) {
  char digits[24];
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room and its error code is not checked.
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  return *this << std::string_view(digits, static_cast<std::size_t>(result.ptr - digits));
}

RealtimeLine& RealtimeLine::operator<<(unsigned long long value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  return *this << std::string_view(digits, static_cast<std::size_t>(result.ptr - digits));
}

RealtimeLine& RealtimeLine::operator<<(double value) {
  // What an ostream writes by default: %g with six significant digits.
  char digits[40];
  const auto result =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6);
  return *this << std::string_view(digits, static_cast<std::size_t>(result.ptr - digits));
}

}  // namespace internal
}  // namespace corvane::log
