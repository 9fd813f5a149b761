#pragma once
// The real-time proof in one assertion: nothing allocated, nothing freed, no lock but those of
// the allowed mutexes, with every count in the message when it fails.
//
//     RealtimeScope scope(chunkMutexes);
//     for (int block = 0; block < 2000; ++block) sampler.Process(view);
//     EXPECT_TRUE(IsRealtimeSafe(scope));
//
// Counts taken on another thread (RealtimeScope::Counted) are checked the same way.

#include <gtest/gtest.h>

#include "support/realtime_scope.h"

namespace corvane::test {

inline testing::AssertionResult IsRealtimeSafe(const RealtimeCounts& counts) {
  if (counts.allocations == 0 && counts.frees == 0 && counts.ForbiddenLocks() == 0)
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << counts.allocations << " allocations, " << counts.frees << " frees and "
         << counts.ForbiddenLocks() << " forbidden locks (of " << counts.locks << " locks, "
         << counts.allowedLocks << " on allowed mutexes)";
}

inline testing::AssertionResult IsRealtimeSafe(const RealtimeScope& scope) {
  return IsRealtimeSafe(scope.Counted());
}

}  // namespace corvane::test
