// While a song is analysed the comb filter's onset history and the downbeat detector's buffers
// and rings take every block without allocating (their sizes are fixed at construction).
#include <gtest/gtest.h>

#include <vector>

#include "corvane/analysis/beatgrid/beat_comb_filter.h"
#include "corvane/analysis/beatgrid/downbeat_detector.h"
#include "support/realtime_scope.h"

namespace corvane::analysis {
namespace {

TEST(BeatSignalsAllocation, AppendingBlocksAllocatesNothing) {
  BeatCombFilter comb(172.265625, 600, 1.5);
  DownbeatDetector detector(86.1328125f, 172.265625f);
  std::vector<float> transient(6848, 0.25f), power(3424, 0.5f);

  test::RealtimeScope scope;
  for (int block = 0; block < 15; ++block) {  // ten minutes of detection values
    comb.Append(transient.data(), transient.size());
    detector.AddTransientSignal(transient.data(), transient.size());
    detector.AddPowerSignal(power.data(), power.size());
  }
  EXPECT_EQ(scope.Allocations(), 0u);
  EXPECT_EQ(scope.Frees(), 0u);
  EXPECT_EQ(comb.history().size(), 15u * 6848);
}

}  // namespace
}  // namespace corvane::analysis
