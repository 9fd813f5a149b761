#pragma once
// From per-frame tempo candidates to one beat period per frame: the Viterbi path through the
// candidates (TempoPathTracker), then the removal of octave errors and short excursions
// (TempoPathSmoother). Lags are lag indices: index k means lag minimum lag + k.

#include <cstdint>
#include <utility>
#include <vector>

namespace corvane::analysis {

class TempoPathTracker {
 public:
  // states = maximum lag − minimum lag + 1; histogramPeak = the lag index with the largest value
  // of the section's lag histogram, where the prior is centred.
  TempoPathTracker(std::uint32_t states, std::uint32_t minimumLag, std::uint32_t histogramPeak);

  // One frame of tempo-tracker output (count candidates).
  void Step(const std::uint8_t* indices, const float* scores, std::size_t count);
  // The lag-index path, one value per frame stepped.
  std::vector<std::uint8_t> Finish() const;

  float Transition(std::uint32_t to, std::uint32_t from) const {
    return transition_[to * states_ + from];
  }
  float Prior(std::uint32_t state) const { return prior_[state]; }

 private:
  std::uint32_t states_;
  std::vector<float> transition_;
  std::vector<float> prior_;
  bool started_ = false;
  std::vector<std::uint8_t> previousStates_;
  std::vector<float> previousScores_;
  std::vector<std::uint8_t> nextStates_;
  std::vector<float> nextScores_;
  // Per frame after the first: (state, predecessor) pairs.
  std::vector<std::vector<std::pair<std::uint8_t, std::uint8_t>>> backPointers_;
};

class TempoPathSmoother {
 public:
  static constexpr std::uint8_t kTolerance = 3;
  static constexpr std::uint32_t kLongRun = 519;

  TempoPathSmoother(std::uint32_t minimumLag, std::uint32_t maximumLag);

  // Corrects the path in place.
  void Smooth(std::vector<std::uint8_t>& path);

 private:
  struct Run {
    std::size_t first, last;
    int lowest, highest;
  };
  struct Group {
    int first, last;
    std::uint64_t total;
  };

  void Shift(std::vector<std::uint8_t>& path, Run& run, int shift);

  std::uint32_t minimumLag_;
  std::uint32_t maximumLag_;
  std::vector<std::uint32_t> histogram_;
};

}  // namespace corvane::analysis
