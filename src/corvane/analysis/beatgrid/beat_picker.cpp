#include "corvane/analysis/beatgrid/beat_picker.h"

#include <algorithm>
#include <cmath>

namespace corvane::analysis {
namespace {

constexpr float kLowest = -3.4028235e38f;
constexpr float kLogFloor = -1000.0f;
constexpr float kIntervalWeight = -2500.0002f;

}  // namespace

float BeatPicker::LogPhase(float phase) { return std::max(std::log(phase), kLogFloor); }

void BeatPicker::Begin(const float* phase, std::size_t count, std::int64_t start) {
  start_ = start;
  starts_.assign(1, start);
  backPointers_.clear();
  scores_.resize(count);
  for (std::size_t i = 0; i < count; ++i) scores_[i] = LogPhase(phase[i]);
  if (count == 0) return;
  const float top = *std::max_element(scores_.begin(), scores_.end());
  for (float& score : scores_) score -= top;
}

void BeatPicker::Step(const float* phase, std::size_t count, std::int64_t shift) {
  const std::size_t m = scores_.size();
  start_ += shift;
  starts_.push_back(start_);
  std::vector<std::int64_t> pointers(count, 0);
  next_.assign(count, 0.0f);
  if (m == 0) {
    for (std::size_t i = 0; i < count; ++i) next_[i] = LogPhase(phase[i]);
  } else {
    // Weights of the interval from a previous position to a new one, by its offset from a whole
    // number of previous periods.
    weights_.resize(m);
    const float step = m > 1 ? static_cast<float>(m) / static_cast<float>(m - 1) : 0.0f;
    float x = m == 1 ? 0.5f * static_cast<float>(m) : -static_cast<float>(m) / 2.0f;
    for (std::size_t k = 0; k < m; ++k) {
      const float relative = x / static_cast<float>(count);
      weights_[k] = kIntervalWeight * (relative * relative);
      x += step;
    }
    const auto period = static_cast<std::int64_t>(m);
    const std::int64_t base = 3 * period - shift - period / 2;
    for (std::size_t i = 0; i < count; ++i) {
      const std::int64_t offset =
          ((base - static_cast<std::int64_t>(i)) % period + period) % period;
      float best = kLowest;
      std::int64_t predecessor = 0;
      // weights_[(offset + j) % m], the index wrapping without a division.
      std::size_t w = static_cast<std::size_t>(offset);
      for (std::size_t j = 0; j < m; ++j, w = w + 1 == m ? 0 : w + 1) {
        const float v = weights_[w] + scores_[j];
        if (v > best) {
          best = v;
          predecessor = static_cast<std::int64_t>(j);
        }
      }
      pointers[i] = predecessor;
      next_[i] = best + LogPhase(phase[i]);
    }
  }
  backPointers_.push_back(std::move(pointers));
  scores_.swap(next_);
}

std::vector<double> BeatPicker::Finish() const {
  if (scores_.empty()) return {};
  std::vector<double> beats(starts_.size());
  std::int64_t q = std::max_element(scores_.begin(), scores_.end()) - scores_.begin();
  beats.back() = static_cast<double>(q + starts_.back());
  for (std::size_t w = backPointers_.size(); w > 0; --w) {
    q = backPointers_[w - 1][static_cast<std::size_t>(q)];
    beats[w - 1] = static_cast<double>(q + starts_[w - 1]);
  }
  const double secondsPerFrame = 1.0 / detectionRate_;
  for (double& beat : beats) beat *= secondsPerFrame;
  return beats;
}

void BeatFilter::Apply(std::vector<double>& beats) const {
  double previous = start_;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < beats.size(); ++i) {
    const double beat = beats[i];
    if (beat >= earliest_ && std::abs(beat - previous) > minimumDistance_) beats[kept++] = beat;
    previous = beat;
  }
  beats.resize(kept);
}

}  // namespace corvane::analysis
