// The harness must see every way real-time code could allocate or lock, or its zero counts prove
// nothing.
#include "support/realtime_scope.h"

#include <fftw3.h>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/allocation_counter.h"
#include "support/realtime_assertion.h"

namespace corvane::test {
namespace {

// Keeps the compiler from removing an allocation whose result is unused.
template <typename T>
void Escape(T* pointer) {
  // The empty instruction takes the pointer and declares that memory may change, so the compiler
  // must treat the block as used. Without it a matching new and delete may legally be removed and
  // the count would be zero.
  asm volatile("" : : "r"(pointer) : "memory");
}

// 64 is above the usual default alignment for new, so new Aligned picks the std::align_val_t
// overloads.
struct alignas(64) Aligned {
  char bytes[64];
};

// The C primitives themselves are counted exactly once in the table below; these are the forms
// built on them.
TEST(RealtimeScope, CountsEveryAllocationForm) {
  struct Case {
    const char* name;
    std::function<void()> allocateAndFree;
  };
  const Case cases[] = {
      {"strdup",
       [] {
         char* p = strdup("text");
         Escape(p);
         std::free(p);
       }},
      {"new",
       [] {
         int* p = new int(1);
         Escape(p);
         delete p;
       }},
      {"new[]",
       [] {
         int* p = new int[3];
         Escape(p);
         delete[] p;
       }},
      {"nothrow new",
       [] {
         int* p = new (std::nothrow) int(1);
         Escape(p);
         delete p;
       }},
      {"aligned new",
       [] {
         auto* p = new Aligned();
         Escape(p);
         delete p;
       }},
      {"aligned new[]",
       [] {
         auto* p = new Aligned[2];
         Escape(p);
         delete[] p;
       }},
      {"std::string",
       [] {
         // 100 characters are too long for the string's inline buffer, so it must allocate.
         std::string s(100, 'x');
         Escape(s.data());
       }},
      {"std::vector growth",
       [] {
         std::vector<int> v;
         v.push_back(1);
         Escape(v.data());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The std::function objects already exist here, so what they may allocate is not counted, and
    // each case starts from zero.
    RealtimeScope scope;
    c.allocateAndFree();
    // Lower bounds, because some of these forms sit on library code that may allocate more than
    // once.
    EXPECT_GE(scope.Allocations(), 1u);
    EXPECT_GE(scope.Frees(), 1u);
    EXPECT_EQ(scope.Locks(), 0u);
  }
}

// Each primitive form is one allocation and one free, neither missed nor counted twice (a sanitizer
// hook and a wrapper both seeing the same call would show as two).
TEST(RealtimeScope, CountsEachPrimitiveFormExactlyOnce) {
  struct Case {
    const char* name;
    std::function<void()> allocateAndFree;
  };
  const Case cases[] = {
      {"malloc",
       [] {
         void* p = std::malloc(16);
         Escape(p);
         std::free(p);
       }},
      {"calloc",
       [] {
         void* p = std::calloc(4, 4);
         Escape(p);
         std::free(p);
       }},
      {"realloc",
       [] {
         // With a null pointer realloc acts as malloc: one allocation and no free of an old block.
         void* p = std::realloc(nullptr, 8);
         Escape(p);
         std::free(p);
       }},
      {"posix_memalign",
       [] {
         void* p = nullptr;
         ASSERT_EQ(posix_memalign(&p, 64, 32), 0);
         Escape(p);
         std::free(p);
       }},
      {"aligned_alloc",
       [] {
         // The size must be a multiple of the alignment.
         void* p = std::aligned_alloc(64, 64);
         Escape(p);
         std::free(p);
       }},
      {"operator new",
       [] {
         // Calling the operator functions by name, in this and the other operator cases, picks one
         // exact overload each, with no constructor or array bookkeeping; a delete must get the
         // same size and alignment as its new.
         void* p = ::operator new(8);
         Escape(p);
         ::operator delete(p);
       }},
      {"operator new[]",
       [] {
         void* p = ::operator new[](8);
         Escape(p);
         ::operator delete[](p);
       }},
      {"sized delete",
       [] {
         void* p = ::operator new(8);
         Escape(p);
         ::operator delete(p, 8);
       }},
      {"sized delete[]",
       [] {
         void* p = ::operator new[](8);
         Escape(p);
         ::operator delete[](p, 8);
       }},
      {"nothrow new",
       [] {
         void* p = ::operator new(8, std::nothrow);
         Escape(p);
         ::operator delete(p, std::nothrow);
       }},
      {"nothrow new[]",
       [] {
         void* p = ::operator new[](8, std::nothrow);
         Escape(p);
         ::operator delete[](p, std::nothrow);
       }},
      {"aligned new",
       [] {
         void* p = ::operator new (64, std::align_val_t{64});
         Escape(p);
         ::operator delete (p, std::align_val_t{64});
       }},
      {"aligned new[]",
       [] {
         void* p = ::operator new[](64, std::align_val_t{64});
         Escape(p);
         ::operator delete[](p, std::align_val_t{64});
       }},
      {"aligned sized delete",
       [] {
         void* p = ::operator new (64, std::align_val_t{64});
         Escape(p);
         ::operator delete (p, 64, std::align_val_t{64});
       }},
      {"aligned sized delete[]",
       [] {
         void* p = ::operator new[](64, std::align_val_t{64});
         Escape(p);
         ::operator delete[](p, 64, std::align_val_t{64});
       }},
      {"aligned nothrow new",
       [] {
         void* p = ::operator new (64, std::align_val_t{64}, std::nothrow);
         Escape(p);
         ::operator delete (p, std::align_val_t{64}, std::nothrow);
       }},
      {"aligned nothrow new[]",
       [] {
         void* p = ::operator new[](64, std::align_val_t{64}, std::nothrow);
         Escape(p);
         ::operator delete[](p, std::align_val_t{64}, std::nothrow);
       }},
      // A shared library's aligned allocation: FFTW takes its buffers through posix_memalign.
      {"fftwf_malloc",
       [] {
         // Memory from fftwf_malloc has to go back through fftwf_free.
         void* p = fftwf_malloc(256);
         Escape(p);
         fftwf_free(p);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RealtimeScope scope;
    c.allocateAndFree();
    EXPECT_EQ(scope.Allocations(), 1u);
    EXPECT_EQ(scope.Frees(), 1u);
    EXPECT_EQ(scope.Locks(), 0u);
  }
}

// What real-time code most often does by accident, each caught for what it is.
TEST(RealtimeScope, CatchesTheCommonAccidents) {
  {
    SCOPED_TRACE("std::mutex");
    std::mutex mutex;
    RealtimeScope scope;
    { std::lock_guard<std::mutex> lock(mutex); }
    EXPECT_EQ(scope.LocksOf(&mutex), 1u);
  }
  {
    SCOPED_TRACE("std::vector growth");
    std::vector<float> samples(4);
    // Started after the vector has its 4 elements, so only growth counts: one more element than
    // capacity() takes a new block and frees the old one.
    RealtimeScope scope;
    samples.resize(samples.capacity() + 1);
    EXPECT_EQ(scope.Allocations(), 1u);
    EXPECT_EQ(scope.Frees(), 1u);
  }
  {
    SCOPED_TRACE("std::stable_sort");
    std::vector<int> values = {5, 3, 9, 1, 4, 4, 8, 0};
    RealtimeScope scope;
    std::stable_sort(values.begin(), values.end());  // merges through a temporary buffer
    EXPECT_GE(scope.Allocations(), 1u);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  }
  {
    // glog's own lock is taken inside the shared library: it must be seen in every build.
    SCOPED_TRACE("glog");
    RealtimeScope scope;
    LOG(WARNING) << "a line the audio thread must never write " << 42;
    // How many locks one line takes is up to glog, so only a lower bound is checked.
    EXPECT_GE(scope.Locks(), 1u);
  }
}

TEST(RealtimeScope, CountsNothingForPlainArithmeticAndFreeOfNull) {
  std::vector<float> samples(512, 0.5f);
  RealtimeScope scope;
  float sum = 0;
  for (float s : samples) sum += s * 0.5f;
  // free(nullptr) does nothing by the standard, so it must not count as a free.
  std::free(nullptr);
  // Using sum keeps the loop from being removed.
  Escape(&sum);
  EXPECT_EQ(scope.Allocations(), 0u);
  EXPECT_EQ(scope.Frees(), 0u);
  EXPECT_EQ(scope.Locks(), 0u);
  EXPECT_TRUE(RealtimeScope::IsCounting());
}

TEST(RealtimeScope, CountsLocksAndRecordsTheirMutexes) {
  std::mutex first;
  std::mutex second;
  std::shared_mutex shared;
  // Filled before the scope starts, since its allocation would otherwise be counted. It lists each
  // mutex once, in the order of first locking.
  const std::vector<const void*> expected = {&first, &second, &shared};
  RealtimeScope scope;
  first.lock();
  first.unlock();
  { std::lock_guard<std::mutex> lock(first); }
  ASSERT_TRUE(second.try_lock());
  second.unlock();
  shared.lock_shared();
  shared.unlock_shared();
  shared.lock();
  shared.unlock();
  // Five successful locks: first 2, second 1 by try_lock, shared 2, one of them in shared mode.
  // Unlocks do not count. Without first, 5 - 2 = 3 remain.
  EXPECT_EQ(scope.Locks(), 5u);
  EXPECT_EQ(scope.LocksOf(&first), 2u);
  EXPECT_EQ(scope.LocksOf(&second), 1u);
  EXPECT_EQ(scope.LocksOf(&shared), 2u);
  EXPECT_EQ(scope.LocksExcept({&first}), 3u);
  EXPECT_EQ(scope.LocksExcept({&first, &second, &shared}), 0u);
  EXPECT_EQ(scope.Mutexes(), expected);
  EXPECT_EQ(scope.Allocations(), 0u);  // Mutexes() is not counted
}

// A long sample's chunks: thousands of mutexes, every one recorded and told apart, allowed or not,
// and the bookkeeping that grows with them is not counted.
TEST(RealtimeScope, TellsApartAnyNumberOfAllowedMutexes) {
  constexpr std::size_t kMutexes = 5000;
  std::vector<std::mutex> mutexes(kMutexes);
  std::vector<const void*> allowed;
  // Even indexes are allowed, so 2500 of the 5000 mutexes are forbidden. Three rounds give 15000
  // locks, 7500 on each side, while the mutex lists keep one entry per mutex.
  for (std::size_t i = 0; i < kMutexes; i += 2) allowed.push_back(&mutexes[i]);
  RealtimeScope scope(allowed);
  for (int round = 0; round < 3; ++round)
    for (std::mutex& mutex : mutexes) std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(scope.Locks(), 3 * kMutexes);
  EXPECT_EQ(scope.AllowedLocks(), 3 * kMutexes / 2);
  EXPECT_EQ(scope.ForbiddenLocks(), 3 * kMutexes / 2);
  EXPECT_EQ(scope.LocksOf(&mutexes[kMutexes - 1]), 3u);
  EXPECT_EQ(scope.Allocations(), 0u);
  EXPECT_EQ(scope.Frees(), 0u);
  const std::vector<const void*> taken = scope.Mutexes();
  ASSERT_EQ(taken.size(), kMutexes);
  for (std::size_t i = 0; i < kMutexes; ++i) EXPECT_EQ(taken[i], &mutexes[i]);
  const std::vector<const void*> forbidden = scope.ForbiddenMutexes();
  ASSERT_EQ(forbidden.size(), kMutexes / 2);
  EXPECT_EQ(forbidden.front(), &mutexes[1]);
  // Reset drops the counts and the recorded mutexes together: the next lock is the only one in
  // either.
  scope.Reset();
  { std::lock_guard<std::mutex> lock(mutexes[1]); }
  EXPECT_EQ(scope.Locks(), 1u);
  EXPECT_EQ(scope.ForbiddenLocks(), 1u);
  EXPECT_EQ(scope.Mutexes().size(), 1u);
}

// The one assertion the real-time tests make: it fails on any allocation, free or forbidden lock,
// passes on allowed locks alone, and names every count.
TEST(RealtimeScope, TheAssertionFailsOnEachForbiddenCountAndListsThem) {
  std::mutex allowed, forbidden;
  const std::vector<const void*> allowedMutexes = {&allowed};
  RealtimeCounts counts;
  {
    RealtimeScope scope(allowedMutexes);
    { std::lock_guard<std::mutex> lock(allowed); }
    // A copy taken before the forbidden lock, so it still shows one lock, one allowed, after the
    // scope has counted more.
    counts = scope.Counted();
    EXPECT_TRUE(IsRealtimeSafe(scope));
    { std::lock_guard<std::mutex> lock(forbidden); }
    EXPECT_EQ(scope.Counted().ForbiddenLocks(), 1u);
  }
  EXPECT_EQ(counts.locks, 1u);
  EXPECT_EQ(counts.allowedLocks, 1u);
  struct Case {
    RealtimeCounts counts;
    const char* message;
  };
  // Fields are allocations, frees, locks and allowed locks; forbidden is the difference, so {0, 0,
  // 5, 4} reports 5 - 4 = 1. The text is compared whole, so a change of wording has to be made
  // here too.
  const Case cases[] = {
      {{2, 0, 0, 0},
       "2 allocations, 0 frees and 0 forbidden locks (of 0 locks, 0 on allowed mutexes)"},
      {{0, 3, 0, 0},
       "0 allocations, 3 frees and 0 forbidden locks (of 0 locks, 0 on allowed mutexes)"},
      {{0, 0, 5, 4},
       "0 allocations, 0 frees and 1 forbidden locks (of 5 locks, 4 on allowed mutexes)"},
  };
  for (const Case& c : cases) {
    const testing::AssertionResult result = IsRealtimeSafe(c.counts);
    EXPECT_FALSE(result);
    EXPECT_STREQ(result.message(), c.message);
  }
  // Adding goes field by field: locks 3 + 2 = 5, allowed 1 + 2 = 3, leaving 2 forbidden.
  RealtimeCounts sum{1, 2, 3, 1};
  sum += RealtimeCounts{1, 0, 2, 2};
  // Seven locks pass because all seven are on allowed mutexes.
  EXPECT_TRUE(IsRealtimeSafe(RealtimeCounts{0, 0, 7, 7}));
  EXPECT_EQ(sum.allocations, 2u);
  EXPECT_EQ(sum.ForbiddenLocks(), 2u);
}

// Counts belong to the thread that made the scope: the other thread's vector and lock must not
// show up here, and IsCounting is false in a thread without a scope of its own.
TEST(RealtimeScope, CountsOnlyItsOwnThread) {
  RealtimeScope scope;
  const std::size_t before = scope.Allocations();
  std::mutex mutex;
  {
    RealtimeScope pause;  // the thread's start allocates on this thread: count it elsewhere
    std::thread other([&mutex] {
      std::vector<int> v(1000);
      Escape(v.data());
      std::lock_guard<std::mutex> lock(mutex);
    });
    // Joined while pause is still alive, so what starting and joining the thread costs here falls
    // to the inner scope.
    other.join();
  }
  EXPECT_EQ(scope.Allocations(), before);
  EXPECT_EQ(scope.LocksOf(&mutex), 0u);
  EXPECT_FALSE([] {
    bool counting = true;
    std::thread([&counting] { counting = RealtimeScope::IsCounting(); }).join();
    return counting;
  }());
}

// Only the innermost scope counts; when it ends, nothing it saw is added to the outer one. The int
// is therefore allocated under inner and freed under outer, which counts the free alone.
TEST(RealtimeScope, InnermostScopeCountsAndTheOuterResumes) {
  RealtimeScope outer;
  int* p = nullptr;
  {
    RealtimeScope inner;
    p = new int(3);
    Escape(p);
    EXPECT_EQ(inner.Allocations(), 1u);
  }
  // Baselines taken after inner ends, so the checks measure only the delete.
  const std::size_t allocations = outer.Allocations();
  const std::size_t frees = outer.Frees();
  delete p;
  EXPECT_EQ(outer.Allocations(), allocations);
  EXPECT_EQ(outer.Frees(), frees + 1);
  outer.Reset();
  EXPECT_EQ(outer.Allocations(), 0u);
  EXPECT_EQ(outer.Frees(), 0u);
}

TEST(RealtimeScope, CatchesALogLineThroughGlog) {
  RealtimeScope scope;
  LOG(INFO) << "a line the audio thread must never write " << 42;
  // The sum is enough: the test asks that a log line be noticed, not whether by an allocation or a
  // lock.
  EXPECT_GT(scope.Allocations() + scope.Locks(), 0u);
}

// No scope is open here: AllocationCount works without one. It is process-wide, so the test
// compares a difference, and a thread allocating at the same time would upset it.
TEST(RealtimeScope, KeepsTheProcessWideOperatorNewCount) {
  const long before = AllocationCount();
  auto p = std::make_unique<int>(5);
  Escape(p.get());
  EXPECT_EQ(AllocationCount(), before + 1);
}

}  // namespace
}  // namespace corvane::test
