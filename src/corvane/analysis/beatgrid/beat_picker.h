#pragma once
// Beat placement: one beat per window of one beat period, chained through the windows' phase
// signals by dynamic programming (BeatPicker), then duplicates from overlapping windows dropped
// (BeatFilter).

#include <cstdint>
#include <vector>

namespace corvane::analysis {

class BeatPicker {
 public:
  explicit BeatPicker(double detectionRate) : detectionRate_(detectionRate) {}

  // The first window: count phase values starting at frame start.
  void Begin(const float* phase, std::size_t count, std::int64_t start);
  // The next window, shift frames after the previous one's start.
  void Step(const float* phase, std::size_t count, std::int64_t shift);
  // One beat per window, in seconds, first window first; empty without Begin.
  std::vector<double> Finish() const;

 private:
  static float LogPhase(float phase);

  double detectionRate_;
  std::int64_t start_ = 0;
  std::vector<std::int64_t> starts_;
  std::vector<std::vector<std::int64_t>> backPointers_;
  std::vector<float> scores_;
  std::vector<float> next_;
  std::vector<float> weights_;
};

class BeatFilter {
 public:
  // Keeps the beats at or after −0.1 s that lie more than 0.1 s after the preceding input beat.
  void Apply(std::vector<double>& beats) const;

 private:
  double start_ = -99999999.9;
  double minimumDistance_ = 0.1;
  double earliest_ = -0.1;
};

}  // namespace corvane::analysis
