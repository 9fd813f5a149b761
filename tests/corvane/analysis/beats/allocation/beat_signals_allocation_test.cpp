// While a song is analysed the comb filter's onset history and the downbeat detector's buffers
// and rings take every block without allocating (their sizes are fixed at construction).
// This binary counts every operator new of the process.
#include <gtest/gtest.h>

#include <vector>

#include "corvane/analysis/beatgrid/beat_comb_filter.h"
#include "corvane/analysis/beatgrid/downbeat_detector.h"
#include "support/allocation_counter.h"

namespace corvane::analysis {
namespace {

TEST(BeatSignalsAllocation, AppendingBlocksAllocatesNothing) {
  BeatCombFilter comb(172.265625, 600, 1.5);
  DownbeatDetector detector(86.1328125f, 172.265625f);
  std::vector<float> transient(6848, 0.25f), power(3424, 0.5f);

  const long counted = test::AllocationCount();
  std::vector<float>(3).swap(transient);
  ASSERT_GT(test::AllocationCount(), counted);
  transient.assign(6848, 0.25f);

  const long before = test::AllocationCount();
  for (int block = 0; block < 15; ++block) {  // ten minutes of detection values
    comb.Append(transient.data(), transient.size());
    detector.AddTransientSignal(transient.data(), transient.size());
    detector.AddPowerSignal(power.data(), power.size());
  }
  EXPECT_EQ(test::AllocationCount() - before, 0);
  EXPECT_EQ(comb.history().size(), 15u * 6848);
}

}  // namespace
}  // namespace corvane::analysis
