// The analysis worker runs the detection functions and the tempo tracker for minutes per song:
// after construction, pushing frames and analysing blocks must not allocate or free (C allocations
// included).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "corvane/analysis/beatgrid/detection_function.h"
#include "corvane/analysis/beatgrid/tempo_tracker.h"
#include "support/realtime_scope.h"

namespace corvane::analysis {
namespace {

TEST(OnsetAllocation, DetectionFunctionsAndTrackerAllocateNothingPerBlock) {
  DetectionFunction tempo({}, MakeTempoDetectionFilter());
  DetectionFunction beat({}, MakeBeatDetectionFilter());
  TempoTracker tracker(TempoTrackerParams(44100, 70, 180));
  std::vector<float> values(24), onset(6848);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);

  std::size_t blocks = 0, analysed = 0;
  test::RealtimeScope scope;
  for (int frame = 0; frame < 30000; ++frame) {  // about 6 minutes of audio, 3 tracker blocks
    for (float& v : values) v = uniform(random);
    const bool complete = tempo.Push(values.data());
    beat.Push(values.data());
    if (!complete) continue;
    ++blocks;
    const auto& bands = tempo.outputs();
    for (std::size_t k = 0; k < bands[0].size(); ++k) onset[k] = bands[0][k] + bands[5][k];
    analysed += tracker.Push(onset.data(), bands[0].size()).scores().size();
  }
  EXPECT_EQ(scope.Allocations(), 0u);
  EXPECT_EQ(scope.Frees(), 0u);
  EXPECT_GE(blocks, 8u);
  EXPECT_GE(analysed, 4u * 10335);
}

}  // namespace
}  // namespace corvane::analysis
