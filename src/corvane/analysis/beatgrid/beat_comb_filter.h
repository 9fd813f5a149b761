#pragma once
// The beat onset signal of an analysis section, and its zero-phase comb response at one beat
// period: a phase signal whose peaks mark likely beats.

#include <cstdint>
#include <vector>

namespace corvane::analysis {

class BeatCombFilter {
 public:
  // detectionRate in values per second; room for spanSeconds of values is reserved.
  BeatCombFilter(double detectionRate, double spanSeconds, double halfLifeSeconds);

  // Appends detection values to the onset history.
  void Append(const float* values, std::size_t count);

  // The phase signal for frames start … end inclusive (end − start + 1 values) at period lag:
  // the comb run forwards from preRoll() frames before start to postRoll() frames past end, then
  // backwards. Frames before 0 or past the history count as 0.
  void Process(std::int64_t start, std::int64_t end, std::uint32_t lag, float* out);

  std::uint32_t preRoll() const { return preRoll_; }
  std::uint32_t postRoll() const { return postRoll_; }
  const std::vector<float>& history() const { return history_; }

 private:
  std::uint32_t preRoll_;
  std::uint32_t postRoll_;
  float halfLife_;
  std::vector<float> ring_;
  std::vector<float> history_;
  std::vector<float> input_;  // the inputs of one pass
  std::vector<float> work_;   // its outputs
};

}  // namespace corvane::analysis
