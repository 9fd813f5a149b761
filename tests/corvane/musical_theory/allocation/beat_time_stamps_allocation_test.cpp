// The metronome asks for beats on the audio thread: GetBeatTimeStampsInRange must not allocate.
// This binary counts every operator new of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "corvane/musical_theory/tempo_map.h"

// GCC pairs the replaced operators with the library's and warns about malloc/free inside them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Atomic because any thread of the process may allocate; only the total matters, so relaxed order
// is enough.
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken for a failure, so a request for 0 bytes asks
  // for 1.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the single form, which counts the call once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
// Memory from the operators above comes from malloc, so every form of delete has to end in free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace corvane::musical_theory {
namespace {

TEST(BeatTimeStampsInRange, WritesAtMostItsCapacityWithoutAllocating) {
  TempoMap map(120.0, 0.25, DefaultTimeSignature);
  ASSERT_TRUE(map.AddTempoMarker(3.0, 90.0, 0.25));
  ASSERT_TRUE(map.AddTempoMarker(7.0, 140.0, 0.125));
  ASSERT_TRUE(map.AddTimeSignatureMarker(5.0, TimeSignature(3, 4)));

  std::vector<double> times;
  // The buffer is allocated before counting starts, and its capacity limits how many beats a call
  // may write.
  times.reserve(8);
  const std::size_t capacity = times.capacity();
  ASSERT_GE(capacity, 8u);
  // Neither 99 is an expected result, so an output left unwritten would show.
  std::uint64_t beatInBar = 99;
  std::size_t count = 99;
  std::vector<double> storage;

  // The counter sees allocations at all.
  const long counted = allocations.load();
  // The swap keeps the new buffer alive in storage. If the counter did not move here, a difference
  // of zero below would prove nothing.
  std::vector<double>(3).swap(storage);
  ASSERT_GT(allocations.load(), counted);

  const long before = allocations.load();
  const bool partial = map.GetBeatTimeStampsInRange(0.1, 20.0, times, beatInBar, count);
  const bool whole = map.GetBeatTimeStampsInRange(2.9, 3.7, times, beatInBar, count);
  // Saved because the next call overwrites count.
  const std::size_t wholeCount = count;
  const bool full = map.GetBeatTimeStampsInRange(0.1, 20.0, times, beatInBar, count);
  // Read before the expectations, which may allocate themselves.
  const long after = allocations.load();

  EXPECT_EQ(after - before, 0);
  EXPECT_FALSE(partial);
  EXPECT_TRUE(whole);
  EXPECT_EQ(wholeCount, 2u);  // 3.0 and 3.0 + 2/3
  EXPECT_FALSE(full);
  EXPECT_EQ(count, capacity);
  EXPECT_EQ(times.capacity(), capacity);
  EXPECT_LE(times.size(), capacity);
  // At 120 BPM the first beat after 0.1 s is at 0.5 s, the second of its bar, so beatInBar counts
  // from 0.
  EXPECT_DOUBLE_EQ(times[0], 0.5);
  EXPECT_EQ(beatInBar, 1u);
}

}  // namespace
}  // namespace corvane::musical_theory
