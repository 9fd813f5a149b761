#include "corvane/analysis/beatgrid/beat_comb_filter.h"

#include <algorithm>
#include <cmath>

namespace corvane::analysis {

BeatCombFilter::BeatCombFilter(double detectionRate, double spanSeconds, double halfLifeSeconds)
    : preRoll_(20 * static_cast<std::uint32_t>(detectionRate)),
      postRoll_(5 * static_cast<std::uint32_t>(detectionRate)),
      halfLife_(static_cast<float>(detectionRate * halfLifeSeconds)),
      ring_(200, 0.0f) {
  history_.reserve(static_cast<std::size_t>(detectionRate * spanSeconds) + 1);
}

void BeatCombFilter::Append(const float* values, std::size_t count) {
  history_.insert(history_.end(), values, values + count);
}

float BeatCombFilter::Input(std::int64_t frame) const {
  return frame < 0 || frame >= static_cast<std::int64_t>(history_.size()) ? 0.0f : history_[frame];
}

void BeatCombFilter::Process(std::int64_t start, std::int64_t end, std::uint32_t lag, float* out) {
  if (end < start) return;
  const auto frames = static_cast<std::size_t>(end - start + 1);
  if (lag == 0) {
    std::fill(out, out + frames, 0.0f);
    return;
  }
  const float gain = std::pow(0.5f, static_cast<float>(lag) / halfLife_);
  ring_.assign(lag, 0.0f);
  // The comb's state in locals, which the stores to the ring could otherwise alias.
  float* ring = ring_.data();
  const std::size_t size = ring_.size();
  std::size_t position = 0;
  const auto step = [&](float input) {
    position = position + 1 >= size ? 0 : position + 1;
    float& value = ring[position];
    value = gain * value + (1.0f - gain) * input;
    return value;
  };
  for (std::int64_t f = start - preRoll_; f < start; ++f) step(Input(f));

  work_.clear();
  for (std::int64_t f = start; f <= end + preRoll_; ++f) work_.push_back(step(Input(f)));
  for (std::uint32_t k = 0; k < postRoll_; ++k) work_.push_back(step(0.0f));

  std::fill(ring, ring + size, 0.0f);
  position = 0;
  std::size_t index = work_.size();
  for (std::size_t k = 0; k < std::size_t{preRoll_} + postRoll_; ++k) step(work_[--index]);
  while (index > 0) {
    --index;
    const float value = step(work_[index]);
    if (index < frames) out[index] = value;
  }
}

}  // namespace corvane::analysis
