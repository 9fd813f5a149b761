/*
 * Picks one position in each window so that the sum of log phases, less a penalty for uneven
 * intervals, is largest. Begin scores the first window, each Step extends the best chains by one
 * window and notes where they came from, and Finish follows those notes back from the best end.
 * Begin has to come first, because starts_ must hold one entry more than backPointers_.
 * Overlapping windows may pick the same beat twice, which BeatFilter then removes.
 */
#include "corvane/analysis/beatgrid/beat_picker.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace corvane::analysis {
namespace {

constexpr float kLowest = -3.4028235e38f;
// Stands in for the log of 0, which is minus infinity, so that scores stay finite and can still be
// compared.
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
  // An empty window has no largest score to subtract.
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
    // Twice over, so that the weights from any offset on lie side by side.
    weights_.resize(2 * m);
    // Spreads m values evenly from −m/2 to m/2, both ends included, hence the division by m − 1; a
    // single value needs its own case.
    const float step = m > 1 ? static_cast<float>(m) / static_cast<float>(m - 1) : 0.0f;
    float x = m == 1 ? 0.5f * static_cast<float>(m) : -static_cast<float>(m) / 2.0f;
    for (std::size_t k = 0; k < m; ++k) {
      const float relative = x / static_cast<float>(count);
      // An interval off by a tenth of the new period costs 2500 × 0.1² = 25.
      weights_[k] = weights_[m + k] = kIntervalWeight * (relative * relative);
      x += step;
    }
    const auto period = static_cast<std::int64_t>(m);
    // With m = 100, shift = 50 and i = 50, base is 200 and the offset 50. Position j = 0, exactly
    // 100 frames earlier, then meets weight 50, in the middle where the penalty is almost nothing.
    const std::int64_t base = 3 * period - shift - period / 2;
    for (std::size_t i = 0; i < count; ++i) {
      const std::int64_t offset =
          ((base - static_cast<std::int64_t>(i)) % period + period) % period;
      // The first j with the largest weights_[(offset + j) % m] + scores_[j].
      const float* weights = weights_.data() + offset;
      float best = kLowest;
      std::int64_t predecessor = 0;
      std::size_t j = 0;
      if (m >= 8) {
        // Four lanes each keep the first largest sum of their j; then the largest of the lanes,
        // the lowest j among equals, is the first largest overall.
        __m128 bestSums = _mm_set1_ps(kLowest);
        __m128i bestJs = _mm_setzero_si128();
        __m128i js = _mm_setr_epi32(0, 1, 2, 3);
        const __m128i four = _mm_set1_epi32(4);
        for (; j + 4 <= m; j += 4) {
          const __m128 v = _mm_add_ps(_mm_loadu_ps(weights + j), _mm_loadu_ps(scores_.data() + j));
          const __m128 larger = _mm_cmpgt_ps(v, bestSums);
          bestSums = _mm_or_ps(_mm_and_ps(larger, v), _mm_andnot_ps(larger, bestSums));
          const __m128i mask = _mm_castps_si128(larger);
          bestJs = _mm_or_si128(_mm_and_si128(mask, js), _mm_andnot_si128(mask, bestJs));
          js = _mm_add_epi32(js, four);
        }
        float sums[4];
        std::int32_t indices[4];
        _mm_storeu_ps(sums, bestSums);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(indices), bestJs);
        for (int lane = 0; lane < 4; ++lane) {
          if (sums[lane] > best || (sums[lane] == best && indices[lane] < predecessor)) {
            best = sums[lane];
            predecessor = indices[lane];
          }
        }
      }
      for (; j < m; ++j) {
        const float v = weights[j] + scores_[j];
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
    // Entry w − 1 maps a position in window w to its predecessor in window w − 1.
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
    // Dropped beats count as well: of 1.00, 1.05 and 1.12 only 1.00 stays, as 1.12 is measured
    // from 1.05.
    previous = beat;
  }
  beats.resize(kept);
}

}  // namespace corvane::analysis
