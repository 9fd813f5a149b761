/*
 * Turns detection values into candidate lags per frame and a log-score histogram for an analysed
 * stretch. Feed runs the resonators and a smoothed power forward into one ring, BackwardPass
 * filters the same rows again in reverse, and Analyse slides an energy window over the result and
 * hands each frame's lag scores to PickCandidates. These steps share write_ and framesInBlock_ and
 * must run in that order, with further feeding only after the analysis, because new frames
 * overwrite the oldest rows. Push leaves the newest maximumLag_ + warmUpFrames_ frames of a block
 * for the next one, and Flush pads with zeros to reach them.
 */
#include "corvane/analysis/beatgrid/tempo_tracker.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>

namespace corvane::analysis {
namespace {

constexpr float kPowerFloor = 0.05f;
constexpr float kWarmUpHalfLives = 7.0f;
constexpr float kMinimumHalfLagWeight = 0.001f;
constexpr float kHistogramOffset = 0.01f;
constexpr std::uint8_t kNoIndex = 255;

// The analyser's hop for a sample rate: about 86 frames per second at any rate.
std::uint32_t HopOf(std::uint32_t sampleRate) {
  // Truncates: 44100 gives 512 and 48000 gives 557, while a rate of 86 or less gives 0, which the
  // caller has to catch before dividing.
  return static_cast<std::uint32_t>(sampleRate / 86.1328125);
}

}  // namespace

TempoTrackerParams::TempoTrackerParams(std::uint32_t sampleRate, std::uint32_t minimumBpm,
                                       std::uint32_t maximumBpm) {
  const std::uint32_t hop = HopOf(sampleRate);
  // Leaves both lags and the rate at zero, which the tracker's constructor treats as unusable.
  if (hop == 0) return;
  detectionRate = static_cast<float>(sampleRate / (hop * 0.5));
  // The fastest tempo gives the shortest lag. At 44100 Hz the rate is about 172.27, so a minute
  // has 10335 frames and 120 BPM becomes lag 86. A BPM of zero gives lag 0 instead of a division
  // by zero.
  const auto framesPerMinute = static_cast<std::uint32_t>(detectionRate * 60.0f);
  minimumLag = maximumBpm == 0 ? 0 : framesPerMinute / maximumBpm;
  maximumLag = minimumBpm == 0 ? 0 : framesPerMinute / minimumBpm;
}

TempoTracker::TempoTracker(const TempoTrackerParams& params)
    : minimumLag_(params.minimumLag),
      maximumLag_(params.maximumLag),
      detectionRate_(params.detectionRate),
      halfLifeFrames_(params.halfLife * params.detectionRate),
      relativeThreshold_(params.relativeCandidateThreshold),
      minimumRise_(params.minimumRise),
      candidatesPerFrame_(params.candidatesPerFrame) {
  // Lags the byte-sized candidate indices cannot hold, or no lags at all, leave the tracker inert:
  // it analyses nothing and every result is empty.
  const bool usable = minimumLag_ >= 1 && maximumLag_ >= minimumLag_ &&
                      maximumLag_ - minimumLag_ < 256 && detectionRate_ > 0.0f;
  // The bank starts one lag below half the minimum lag, because the half-lag weighting in Analyse
  // reads scores there. A minimum lag of 51 starts it at 24; the lower limit is lag 1.
  lowestLag_ = std::max(minimumLag_ / 2, 2u) - 1;
  resonatorCount_ = usable ? maximumLag_ - lowestLag_ + 1 : 0;
  lagCount_ = usable ? maximumLag_ - minimumLag_ + 1 : 0;
  warmUpFrames_ = static_cast<std::uint32_t>(kWarmUpHalfLives * detectionRate_ * params.halfLife);
  // A block is the frames to report, plus the warm-up for the backward pass, plus the longest lag
  // that the energy window looks ahead.
  blockCapacity_ = maximumLag_ + static_cast<std::uint32_t>(static_cast<float>(warmUpFrames_) +
                                                            detectionRate_ * params.blockLength);
  // The extra maximumLag_ rows keep the frames just before the block, which the window of its
  // first frames still reaches back to.
  ringSize_ = blockCapacity_ + maximumLag_;
  listLength_ = static_cast<std::uint32_t>(detectionRate_ * params.blockLength);
  alpha_ = std::pow(0.5f, 1.0f / halfLifeFrames_);
  lowerBoundOffset_ = maximumLag_;
  // The first frame fed lands on row maximumLag_, so the zeroed rows below it serve as silent
  // history for every resonator's look-back.
  write_ = maximumLag_ == 0 ? 0 : maximumLag_ - 1;
  if (!usable) {
    blockCapacity_ = ringSize_ = listLength_ = 0;
    return;
  }

  for (std::uint32_t i = 0; i < resonatorCount_; ++i) {
    const std::uint32_t lag = lowestLag_ + i;
    // Scaling the exponent by the lag gives all resonators the same decay in time. With a
    // half-life of 258.4 frames, lag 86 keeps about 0.794 per period, so about half is left after
    // three periods.
    const float feedback = std::pow(0.5f, static_cast<float>(lag) / halfLifeFrames_);
    lag_.push_back(lag);
    feedback_.push_back(feedback);
    inputGain_.push_back(1.0f - feedback);
    windowNorm_.push_back(1.0f / static_cast<float>(2 * lag));
  }
  for (std::uint32_t i = 0; i < resonatorCount_; ++i) {
    noiseFloor_.push_back(NoiseFloor(i));
    floorScale_.push_back(1.0f / (1.0f - noiseFloor_.back()));
  }

  ring_.assign(std::size_t{ringSize_} * resonatorCount_, 0.0f);
  power_.assign(ringSize_, 0.0f);
  const std::uint32_t perFrame = candidatesPerFrame_;
  scoreList_.assign(listLength_, std::vector<float>(perFrame, 0.0f));
  indexList_.assign(listLength_, std::vector<std::uint8_t>(perFrame, kNoIndex));
  histogram_.assign(lagCount_, 0.0f);
  windowEnergy_.assign(resonatorCount_, 0.0f);
  scores_.assign(resonatorCount_, 0.0f);
  weighted_.assign(resonatorCount_, 0.0f);
  rise_.assign(lagCount_, 0.0f);
}

// The energy of resonator i's forward-then-backward response to a unit impulse, one period per
// step over ten half-lives: what plain noise would score.
float TempoTracker::NoiseFloor(std::uint32_t i) const {
  const float a = inputGain_[i];
  const float b = feedback_[i];
  // For lag 86 and a half-life of 258.4 frames this is 2583 / 86 = 30 periods, with the impulse in
  // the middle at 15 so that both tails have room to decay.
  const std::uint32_t m = static_cast<std::uint32_t>(halfLifeFrames_ * 10.0f) / lag_[i];
  std::vector<float> value(m + 1, 0.0f);
  const std::uint32_t impulse = (m + 1) / 2;
  value[impulse] = a;
  // Stops before value[m], which stays zero and is the silent starting state of the backward loop.
  for (std::uint32_t k = impulse + 1; k + 1 <= m; ++k) value[k] = b * value[k - 1];
  for (std::uint32_t k = m; k-- > 0;) value[k] = b * value[k + 1] + a * value[k];
  float energy = 0.0f;
  for (float v : value) energy += v * v;
  return energy;
}

void TempoTracker::Feed(const float* values, std::size_t count) {
  for (std::size_t v = 0; v < count; ++v) {
    // A null pointer stands for silence, which is how FeedZeros advances the filters without a
    // buffer.
    const float x = values == nullptr ? 0.0f : values[v];
    write_ = Row(std::int64_t{write_} + 1);
    for (std::uint32_t i = resonatorCount_; i-- > 0;) {
      At(write_, i) = At(Row(std::int64_t{write_} - lag_[i]), i) * feedback_[i] + inputGain_[i] * x;
    }
    power_[write_] =
        std::pow(x, 2.0f) * (1.0f - alpha_) + power_[Row(std::int64_t{write_} - 1)] * alpha_;
    ++framesInBlock_;
  }
}

void TempoTracker::FeedZeros(std::size_t count) { Feed(nullptr, count); }

// Filters backwards from the frame that lies `frames` before the newest, down to but not including
// row `bound`. The rows are overwritten in place, so a later row must be finished before an
// earlier one reads it.
void TempoTracker::BackwardPass(std::uint32_t frames, std::uint32_t bound) {
  const std::int64_t newest = write_;
  float sum = 0.0f;
  // The skipped newest frames only warm up the power filter: their backward value is accumulated
  // in sum, then stored one row after the starting row, where the loop below picks it up as its
  // initial state.
  for (std::uint32_t t = 0; t < frames; ++t)
    sum = power_[Row(newest - t)] * (1.0f - alpha_) + sum * alpha_;
  power_[Row(newest - frames + 1)] = sum;
  const std::uint32_t last = Row(newest - frames);
  // Resonator by resonator: each walks its own rows in order.
  for (std::uint32_t i = 0; i < resonatorCount_; ++i) {
    const std::int64_t lag = lag_[i];
    const float feedback = feedback_[i];
    const float gain = inputGain_[i];
    for (std::uint32_t f = last; f != bound; f = Row(std::int64_t{f} - 1))
      At(f, i) = gain * At(f, i) + At(Row(std::int64_t{f} + lag), i) * feedback;
  }
  for (std::uint32_t f = last; f != bound; f = Row(std::int64_t{f} - 1))
    power_[f] = power_[f] * (1.0f - alpha_) + power_[Row(std::int64_t{f} + 1)] * alpha_;
}

void TempoTracker::Analyse(std::uint32_t start, std::uint32_t end,
                           std::vector<std::vector<float>>& scores,
                           std::vector<std::vector<std::uint8_t>>& indices) {
  // The distance is taken around the ring, so end may be a smaller row number than start; equal
  // rows mean no frames.
  const std::uint32_t frames = Row(std::int64_t{end} - start);
  std::fill(histogram_.begin(), histogram_.end(), 0.0f);
  for (std::uint32_t i = 0; i < resonatorCount_; ++i) {
    const std::int64_t lag = lag_[i];
    float energy = 0.0f;
    // The window holds 2 × lag frames, from lag − 1 before the frame to lag after it. It is summed
    // in full only here and then moved along frame by frame.
    for (std::int64_t f = start - lag + 1; f <= start + lag; ++f)
      energy += std::pow(At(Row(f), i), 2.0f);
    windowEnergy_[i] = energy;
  }
  // Skips the resonators that exist only to supply half-lag scores; with a minimum lag of 51 and a
  // lowest lag of 24 the offset is 27.
  const std::uint32_t keptOffset = minimumLag_ - lowestLag_;
  for (std::uint32_t k = 0; k < frames; ++k) {
    const std::int64_t frame = Row(std::int64_t{start} + k);
    // The floor on the power keeps near-silent frames from dividing by almost zero and blowing up
    // their scores.
    const float inversePower = 1.0f / std::max(power_[frame], kPowerFloor);
    // Four resonators at a time; max(0, score) keeps a NaN or −0 score as it is, as the test
    // score < 0 does.
    const __m128 inverse = _mm_set1_ps(inversePower);
    const __m128 zero = _mm_setzero_ps();
    std::uint32_t i = 0;
    for (; i + 4 <= resonatorCount_; i += 4) {
      const __m128 product = _mm_mul_ps(
          _mm_mul_ps(_mm_loadu_ps(windowEnergy_.data() + i), _mm_loadu_ps(windowNorm_.data() + i)),
          inverse);
      const __m128 score = _mm_mul_ps(_mm_sub_ps(product, _mm_loadu_ps(noiseFloor_.data() + i)),
                                      _mm_loadu_ps(floorScale_.data() + i));
      _mm_storeu_ps(scores_.data() + i, _mm_max_ps(zero, score));
    }
    for (; i < resonatorCount_; ++i) {
      const float score =
          (windowEnergy_[i] * windowNorm_[i] * inversePower - noiseFloor_[i]) * floorScale_[i];
      scores_[i] = score < 0.0f ? 0.0f : score;
    }
    const float* kept = scores_.data() + keptOffset;
    if (resonatorCount_ > 1) {
      // Half-lag weighting: a lag scores as much as its half-period agrees.
      std::copy(scores_.begin(), scores_.end(), weighted_.begin());
      for (std::uint32_t i = keptOffset; i < resonatorCount_; ++i) {
        // An odd lag has its half between two resonators, so the better of both counts: lag 87
        // looks at 43 and 44. The weights come from scores_, not weighted_, so a lag that was
        // already weighted does not affect a longer one.
        const std::uint32_t j = std::max(lag_[i] / 2, 1u) - lowestLag_;
        const float weight = scores_[j] >= scores_[j + 1] ? scores_[j] : scores_[j + 1];
        weighted_[i] *= weight < kMinimumHalfLagWeight ? kMinimumHalfLagWeight : weight;
      }
      kept = weighted_.data() + keptOffset;
    }
    // The offset keeps the logarithm finite: a score of zero adds about −4.6 rather than minus
    // infinity.
    for (std::uint32_t l = 0; l < lagCount_; ++l)
      histogram_[l] += std::log(kept[l] + kHistogramOffset);
    PickCandidates(kept, scores[k], indices[k]);
    for (std::uint32_t i = resonatorCount_; i-- > 0;) {
      const std::int64_t lag = lag_[i];
      // Moves the window to the next frame by dropping its oldest row and adding the one after its
      // newest.
      windowEnergy_[i] -= std::pow(At(Row(frame - lag + 1), i), 2.0f);
      windowEnergy_[i] += std::pow(At(Row(frame + lag + 1), i), 2.0f);
    }
  }
}

// Picks lags where the score climbs steeply from the previous lag, not the peaks themselves.
// Scores 0.1, 0.5, 0.7, 0.4 give rises 0, 0.4, 0.2, 0; a quarter of the steepest is 0.1, so
// indices 1 and 2 are kept. Both output lists end up equally long and may be empty.
void TempoTracker::PickCandidates(const float* scores, std::vector<float>& candidateScores,
                                  std::vector<std::uint8_t>& candidateIndices) const {
  const std::uint32_t n = lagCount_;
  candidateScores.clear();
  candidateIndices.clear();
  if (n == 0) return;
  float* rise = rise_.data();
  rise[0] = scores[0];
  for (std::uint32_t k = 1; k < n; ++k) rise[k] = scores[k] - scores[k - 1];
  // The first lag has no predecessor, so it counts as rising by as much as it exceeds the second.
  if (n > 1) rise[0] = -rise[1];
  float steepest = 0.0f;
  for (std::uint32_t k = 0; k < n; ++k) {
    rise[k] = std::max(0.0f, rise[k]);
    steepest = std::max(steepest, rise[k]);
  }
  if (steepest < minimumRise_) return;
  const float threshold = relativeThreshold_ * steepest;
  for (std::uint32_t k = 0; k < n; ++k) {
    if (rise[k] < threshold) continue;
    if (candidateScores.size() == candidatesPerFrame_) {  // too many: no evidence in this frame
      candidateScores.clear();
      candidateIndices.clear();
      return;
    }
    candidateScores.push_back(scores[k]);
    candidateIndices.push_back(static_cast<std::uint8_t>(k));
  }
}

TempoTrackerResult TempoTracker::Push(const float* values, std::size_t count) {
  if (blockCapacity_ == 0)
    return TempoTrackerResult(noScores_, noIndices_, noHistogram_, minimumLag_);
  // Takes only what completes the block; the remainder has to wait until the analysis has read the
  // oldest rows.
  const std::size_t first = std::min<std::size_t>(count, blockCapacity_ - framesInBlock_);
  Feed(values, first);
  bool analysed = false;
  if (framesInBlock_ == blockCapacity_) {
    const std::int64_t newest = write_;
    BackwardPass(warmUpFrames_, Row(newest + lowerBoundOffset_));
    // The unreported tail is already in the ring and counts towards the next block, which
    // therefore needs only listLength_ new frames.
    framesInBlock_ = maximumLag_ + warmUpFrames_;
    // The first backward pass had to reach the first frame fed. Later ones stop maximumLag_ rows
    // sooner, just after the row where the previous pass began, so Push does not filter those rows
    // backwards twice.
    lowerBoundOffset_ = 2 * maximumLag_;
    // As the ring is maximumLag_ rows longer than a block, the start wraps round to the block's
    // oldest frame. The end row becomes the start of the next block's analysis, so consecutive
    // blocks join without gap or overlap.
    Analyse(Row(newest + maximumLag_ + 1), Row(newest - maximumLag_ - warmUpFrames_ + 1),
            scoreList_, indexList_);
    analysed = true;
  }
  Feed(values + first, count - first);
  if (!analysed) return TempoTrackerResult(noScores_, noIndices_, noHistogram_, minimumLag_);
  return TempoTrackerResult(scoreList_, indexList_, histogram_, minimumLag_);
}

TempoTrackerResult TempoTracker::Flush() {
  const std::uint32_t missing = blockCapacity_ - framesInBlock_;
  if (blockCapacity_ == 0 || missing == 0) {
    return TempoTrackerResult(noScores_, noIndices_, noHistogram_, minimumLag_);
  }
  const std::uint32_t perFrame = candidatesPerFrame_;
  if (missing > warmUpFrames_) {
    // Less than a block since the last one: analyse it all, followed by a warm-up of silence.
    const std::uint32_t frames = framesInBlock_;
    scoreList_.resize(frames, std::vector<float>(perFrame, 0.0f));
    indexList_.resize(frames, std::vector<std::uint8_t>(perFrame, kNoIndex));
    // Both rows must be taken before the zeros are fed, since feeding moves write_.
    const std::uint32_t start = Row(std::int64_t{write_} - frames + 1);
    const std::uint32_t end = Row(std::int64_t{write_} + 1);
    FeedZeros(warmUpFrames_);
    BackwardPass(warmUpFrames_, Row(std::int64_t{write_} - framesInBlock_));
    Analyse(start, end, scoreList_, indexList_);
  } else {
    // Close to a block boundary: complete the block, then analyse what lies beyond it.
    FeedZeros(missing);
    const std::int64_t newest = write_;
    const std::uint32_t secondStart = Row(newest - maximumLag_ - warmUpFrames_ + 1);
    BackwardPass(warmUpFrames_, Row(newest + lowerBoundOffset_));
    Analyse(Row(newest + maximumLag_ + 1), secondStart, scoreList_, indexList_);
    // The real frames left beyond the completed block: with a warm-up of 1808, a maximum lag of
    // 172 and 1000 missing, 980 remain.
    const std::uint32_t rest = warmUpFrames_ - missing + maximumLag_;
    FeedZeros(rest);
    BackwardPass(0, secondStart);
    // Analyse writes from index 0, so the second stretch needs its own lists, which are then
    // appended to keep the frames in order.
    std::vector<std::vector<float>> scores(rest, std::vector<float>(perFrame, 0.0f));
    std::vector<std::vector<std::uint8_t>> indices(rest,
                                                   std::vector<std::uint8_t>(perFrame, kNoIndex));
    Analyse(secondStart, Row(std::int64_t{secondStart} + rest), scores, indices);
    scoreList_.insert(scoreList_.end(), scores.begin(), scores.end());
    indexList_.insert(indexList_.end(), indices.begin(), indices.end());
  }
  return TempoTrackerResult(scoreList_, indexList_, histogram_, minimumLag_);
}

}  // namespace corvane::analysis
