// The tempo path: the Viterbi tracker against a brute-force search, and the smoother's octave
// correction and snapping.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "corvane/analysis/beatgrid/tempo_path.h"

namespace corvane::analysis {
namespace {

TEST(TempoPathTracker, TablesFollowTheLogRatioOfLags) {
  const TempoPathTracker tracker(91, 57, 29);
  EXPECT_EQ(tracker.Transition(5, 5), 0.0f);
  EXPECT_NEAR(tracker.Transition(3, 10), -5000.0 * std::pow(std::log(60.0 / 67.0), 2), 1e-2);
  EXPECT_NEAR(tracker.Transition(90, 0), -5000.0 * std::pow(std::log(147.0 / 57.0), 2), 1e-1);
  EXPECT_EQ(tracker.Prior(29), 0.0f);
  EXPECT_NEAR(tracker.Prior(0), -5000.0 * std::pow(std::log(57.0 / 86.0), 2), 1e-1);
}

struct Frame {
  std::vector<std::uint8_t> indices;
  std::vector<float> scores;
};

// The best path by trying every combination: frame 0 scores ln s, every later frame with
// candidates ln s + T[q][previous] + prior[q]; a frame without candidates keeps the value.
std::vector<std::uint8_t> BruteForce(const TempoPathTracker& tracker,
                                     const std::vector<Frame>& frames, std::uint32_t states) {
  std::vector<std::uint8_t> best, current(frames.size());
  double bestScore = -1e300;
  std::function<void(std::size_t, double)> search = [&](std::size_t f, double score) {
    if (f == frames.size()) {
      if (score > bestScore) {
        bestScore = score;
        best = current;
      }
      return;
    }
    const Frame& frame = frames[f];
    if (frame.indices.empty()) {
      if (f == 0) {
        for (std::uint32_t q = 0; q < states; ++q) {
          current[0] = static_cast<std::uint8_t>(q);
          search(1, 0.0);
        }
      } else {
        current[f] = current[f - 1];
        search(f + 1, score);
      }
      return;
    }
    for (std::size_t k = 0; k < frame.indices.size(); ++k) {
      const std::uint8_t q = frame.indices[k];
      current[f] = q;
      double value = std::log(static_cast<double>(frame.scores[k]));
      if (f > 0) value += tracker.Transition(q, current[f - 1]) + tracker.Prior(q);
      search(f + 1, score + value);
    }
  };
  search(0, 0.0);
  return best;
}

TEST(TempoPathTracker, FindsTheSamePathAsABruteForceSearch) {
  const std::uint32_t states = 12;
  std::mt19937 random(3);
  std::uniform_int_distribution<int> count(0, 3), state(0, states - 1);
  std::uniform_real_distribution<float> score(0.05f, 2.0f);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<Frame> frames(7);
    for (std::size_t f = 0; f < frames.size(); ++f) {
      const int n = f == 3 ? 0 : count(random);  // frame 3 always without candidates
      for (int k = 0; k < n; ++k) {
        const auto q = static_cast<std::uint8_t>(state(random));
        if (std::find(frames[f].indices.begin(), frames[f].indices.end(), q) !=
            frames[f].indices.end())
          continue;
        frames[f].indices.push_back(q);
        frames[f].scores.push_back(score(random));
      }
    }
    // A small lag range so that transitions and the prior matter as much as the scores.
    TempoPathTracker tracker(states, 40, 5);
    for (const Frame& frame : frames)
      tracker.Step(frame.indices.data(), frame.scores.data(), frame.indices.size());
    const std::vector<std::uint8_t> path = tracker.Finish();
    ASSERT_EQ(path.size(), frames.size());
    EXPECT_EQ(path, BruteForce(tracker, frames, states));
    EXPECT_EQ(path[3], path[2]);
  }
}

TEST(TempoPathTracker, EmptyTrackerGivesAnEmptyPath) {
  EXPECT_TRUE(TempoPathTracker(91, 57, 29).Finish().empty());
}

std::vector<std::uint8_t> Path(std::initializer_list<std::pair<std::uint8_t, std::size_t>> runs) {
  std::vector<std::uint8_t> path;
  for (const auto& [value, frames] : runs) path.insert(path.end(), frames, value);
  return path;
}

TEST(TempoPathSmoother, CorrectsOctavesAndSnapsShortRuns) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> path;
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      // A short excursion with no group at twice or half its lag takes the long run's centre.
      {"snap", Path({{30, 600}, {10, 50}, {30, 600}}), Path({{30, 1250}})},
      // Lag 58 against a larger group at 117: the run's lag doubles (raised by 57 + 1).
      {"double", Path({{60, 1500}, {1, 600}}), Path({{60, 1500}, {59, 600}})},
      // Lag 120 against a larger group at 60: the run's lag halves (lowered by (57 + 63) / 2).
      {"halve", Path({{3, 1500}, {63, 600}}), Path({{3, 2100}})},
      // 520 frames (last − first = 519) is still short; 521 is long.
      {"520 frames", Path({{30, 1000}, {10, 520}}), Path({{30, 1520}})},
      {"521 frames", Path({{30, 1000}, {10, 521}}), Path({{30, 1000}, {10, 521}})},
      // A run of drifting values within the tolerance stays one run.
      {"drift", Path({{30, 600}, {31, 10}, {32, 10}, {29, 600}}),
       Path({{30, 600}, {31, 10}, {32, 10}, {29, 600}})},
      {"no long run", Path({{30, 100}, {10, 50}}), Path({{30, 100}, {10, 50}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> path = c.path;
    TempoPathSmoother(57, 147).Smooth(path);
    EXPECT_EQ(path, c.expected);
  }
}

}  // namespace
}  // namespace corvane::analysis
