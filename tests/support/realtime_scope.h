#pragma once
// Proves that code is real-time safe: while a RealtimeScope lives, every allocation and free made
// on its thread (all global operator new/delete forms and the C allocation functions, so C
// libraries such as glog and FFTW are caught too) and every mutex or read-write lock taken there is
// counted, with every mutex recorded so that expected locks (a chunk cache's) can be told apart.
// The mutexes a scope allows are given to it, any number of them; all others are forbidden.
//
// Only test binaries that link corvane_realtime_scope have it: it replaces the global allocation
// operators and stands between the process and malloc and pthread_mutex_lock. That library also
// provides the process-wide operator new count of support/allocation_counter.h.
//
//     RealtimeScope scope;
//     for (int block = 0; block < 2000; ++block) sampler.Process(view);
//     EXPECT_EQ(scope.Allocations(), 0u);
//     EXPECT_EQ(scope.Locks(), 0u);
//
//     RealtimeScope scope(chunkMutexes);   // these may be locked, one copy each
//     ...
//     EXPECT_EQ(scope.ForbiddenLocks(), 0u);
//
// support/realtime_assertion.h checks all three at once: EXPECT_TRUE(IsRealtimeSafe(scope)).

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace corvane::test {

// What a scope counted, as plain numbers that can leave the audio thread.
struct RealtimeCounts {
  std::size_t allocations = 0;
  std::size_t frees = 0;
  std::size_t locks = 0;
  // Those of the locks taken on allowed mutexes.
  std::size_t allowedLocks = 0;

  std::size_t ForbiddenLocks() const { return locks - allowedLocks; }
  RealtimeCounts& operator+=(const RealtimeCounts& other);
};

class RealtimeScope {
 public:
  // Starts counting on the calling thread. Scopes nest: the innermost one counts.
  RealtimeScope();
  // The same, with locks of the allowed mutexes (as many as given) told apart from the rest.
  explicit RealtimeScope(const std::vector<const void*>& allowed);
  // Stops counting; the enclosing scope, if any, counts again.
  ~RealtimeScope();
  RealtimeScope(const RealtimeScope&) = delete;
  RealtimeScope& operator=(const RealtimeScope&) = delete;

  // Allocations of any form (realloc counts as one), and frees of non-null pointers.
  std::size_t Allocations() const;
  std::size_t Frees() const;

  // Lock and try-lock calls on mutexes and read-write locks, successful or not.
  std::size_t Locks() const;
  // Those of one mutex, and those of every mutex but the given ones.
  std::size_t LocksOf(const void* mutex) const;
  std::size_t LocksExcept(std::initializer_list<const void*> allowed) const;
  // Those of the allowed mutexes, and those of every other one.
  std::size_t AllowedLocks() const;
  std::size_t ForbiddenLocks() const;
  // Every mutex taken, however many, in the order first taken. Not counted itself.
  std::vector<const void*> Mutexes() const;
  // Those of them that were not allowed.
  std::vector<const void*> ForbiddenMutexes() const;

  // The counts so far; taking them neither allocates nor locks.
  RealtimeCounts Counted() const;

  // Sets every count back to zero (the allowed mutexes stay allowed).
  void Reset();

  // Whether a scope counts on the calling thread.
  static bool IsCounting();

  struct Counts;

 private:
  Counts* counts_;
  Counts* enclosing_;
};

}  // namespace corvane::test
