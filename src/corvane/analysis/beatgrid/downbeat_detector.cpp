/*
 * Collects two signals as they stream in and afterwards searches a beat list for the edges of the
 * music. Each Add call feeds a buffer that stops at the first span and a ring that keeps the
 * newest one. The two Find methods reduce the signals to one power and one transient value per
 * beat, pad them with zeros on the silent side, and let DetectionSignal score the beats and pick
 * peaks. They fall back to the first or last beat when the signals are too short or no usable peak
 * appears.
 */
#include "corvane/analysis/beatgrid/downbeat_detector.h"

#include <algorithm>
#include <cmath>

#include "corvane/analysis/vector_functions.h"

namespace corvane::analysis {
namespace {

// The float lies just below 60.1, which matters once a product is truncated: at 50 values per
// second it gives 3004, not 3005.
constexpr double kSpanSeconds = 60.1f;  // the single-precision constant, applied in double
constexpr std::size_t kPadding = 8;

constexpr float k72 = 72.0f;

}  // namespace

// The kernel sums to 0, so a steady level scores nothing, and its weights grow towards the step in
// the middle. With a padding of 8, score s sets beats s - 8 to s - 1 against s to s + 7 and so
// peaks on the first loud beat.
const DetectionSignal::Settings DetectionSignal::kFirstBeat = {
    {-1 / k72, -2 / k72, -3 / k72, -4 / k72, -5 / k72, -6 / k72, -7 / k72, -8 / k72, 8 / k72,
     7 / k72, 6 / k72, 5 / k72, 4 / k72, 3 / k72, 2 / k72, 1 / k72},
    8,
    1.0f,
    0.15f,
    1.0f,
    0.35f};

// With a padding of 7, score s sets beats s - 7 to s against s + 1 to s + 8, so it peaks on the
// last loud beat rather than on the first quiet one.
const DetectionSignal::Settings DetectionSignal::kLastBeat = {
    {1 / k72, 2 / k72, 3 / k72, 4 / k72, 5 / k72, 6 / k72, 7 / k72, 0.15f, -0.15f, -7 / k72,
     -6 / k72, -5 / k72, -4 / k72, -3 / k72, -2 / k72, -1 / k72},
    7,
    1.0f,
    0.0f,
    1.0f,
    0.9f};

void SignalRing::Push(const float* values, std::size_t count) {
  const std::size_t capacity = values_.size();
  if (capacity == 0) return;
  if (count > capacity) {
    // Only the newest values fit; they fill the ring in order, so the oldest is at index 0 again.
    std::copy(values + count - capacity, values + count, values_.begin());
    write_ = 0;
  } else {
    for (std::size_t k = 0; k < count; ++k) {
      values_[write_] = values[k];
      write_ = write_ + 1 >= capacity ? 0 : write_ + 1;
    }
  }
  // Counts dropped values too, since FindLastBeat derives the end time from it.
  total_ += count;
}

const std::vector<float>& SignalRing::Linearise() {
  // Once the ring has wrapped, write_ points at the oldest value. Resetting it after the rotation
  // keeps later pushes overwriting the oldest first. A ring that has not wrapped is in order
  // already.
  if (total_ > values_.size() && write_ != 0) {
    std::rotate(values_.begin(), values_.begin() + write_, values_.end());
    write_ = 0;
  }
  return values_;
}

std::vector<float> PeakStrengths(const std::vector<float>& x) {
  const std::size_t n = x.size();
  std::vector<float> strength(n, 0.0f);
  if (n == 0) return strength;
  if (n == 1) {
    strength[0] = x[0] > 0.0f ? x[0] * x[0] : 0.0f;
    return strength;
  }
  std::vector<float> d(n);
  // The value before the first counts as 0, so a positive first value followed by a fall is a
  // peak.
  d[0] = x[0];
  for (std::size_t k = 1; k < n; ++k) d[k] = x[k] - x[k - 1];
  // {1, 3, 2} has the differences 1, 2, -1 and gets strength 2 at the middle value. Falls are set
  // to 0 first, as a trough would also give a positive product. A flat top gives 0 and is no peak.
  for (std::size_t k = 0; k + 1 < n; ++k)
    strength[k] = d[k] < 0.0f ? 0.0f : std::max(0.0f, -d[k] * d[k + 1]);
  strength[n - 1] = d[n - 1] > 0.0f ? d[n - 1] * x[n - 1] : 0.0f;
  return strength;
}

bool DetectionSignal::Compute(std::vector<float> transients, std::vector<float> powers) {
  // Cleared before the length check, so that after a failure FindPeaks finds nothing instead of
  // using old scores.
  score_.clear();
  const std::size_t a = std::min(transients.size(), powers.size());
  if (a < 16) return false;
  std::vector<float> scratch(a);
  for (std::vector<float>* signal : {&powers, &transients}) {
    const float rms = vector_rms(signal->data(), scratch.data(), a);
    // Brings both signals to a common level, so the fixed weights and thresholds suit quiet and
    // loud songs alike. An all-zero signal is left as it is.
    if (rms != 0.0f) vector_divide(signal->data(), signal->data(), rms, a);
  }
  std::vector<float> x(a);
  // The cube lets loud beats dominate: half the power counts an eighth.
  for (std::size_t m = 0; m < a; ++m) x[m] = transients[m] * (powers[m] * powers[m] * powers[m]);
  // Shifts each kernel sum from the start of its 16-beat window to the beat at its step.
  score_.assign(settings_.padding, 0.0f);
  for (std::size_t m = 0; m + 16 <= a; ++m) {
    float sum = 0.0f;
    for (std::size_t k = 0; k < 16; ++k) sum += settings_.kernel[k] * x[m + k];
    score_.push_back(sum);
  }
  for (std::size_t m = 0; m < score_.size(); ++m) {
    score_[m] *= settings_.scale;
    score_[m] += settings_.powerWeight * powers[m] + settings_.transientWeight * transients[m];
  }
  return true;
}

std::vector<std::size_t> DetectionSignal::FindPeaks() const {
  std::vector<std::size_t> peaks;
  if (score_.empty()) return peaks;
  const float top = *std::max_element(score_.begin(), score_.end());
  const std::vector<float> strength = PeakStrengths(score_);
  for (std::size_t m = 0; m < score_.size(); ++m) {
    // The threshold is an absolute distance below the top, not a fraction of it.
    if (strength[m] > 0.0f && score_[m] > top - settings_.peakThreshold) peaks.push_back(m);
  }
  return peaks;
}

// The transient buffer is sized from the truncated power buffer, so both cover about the same
// time. The later members take their sizes from these two, which relies on the declaration order.
DownbeatDetector::DownbeatDetector(float frameRate, float detectionRate)
    : frameRate_(frameRate),
      detectionRate_(detectionRate),
      firstPower_(static_cast<std::size_t>(static_cast<double>(frameRate) * kSpanSeconds), 0.0f),
      firstTransient_(static_cast<std::size_t>(static_cast<double>(detectionRate) / frameRate *
                                               firstPower_.size()),
                      0.0f),
      remainingPower_(firstPower_.size()),
      remainingTransient_(firstTransient_.size()),
      lastPower_(static_cast<std::uint32_t>(firstPower_.size())),
      lastTransient_(static_cast<std::uint32_t>(firstTransient_.size())) {}

void DownbeatDetector::AddPowerSignal(const float* values, std::size_t count) {
  lastPower_.Push(values, count);
  const std::size_t taken = std::min(count, remainingPower_);
  // Size minus remaining is the fill position; once nothing remains, this copies nothing.
  std::copy(values, values + taken, firstPower_.begin() + (firstPower_.size() - remainingPower_));
  remainingPower_ -= taken;
}

void DownbeatDetector::AddTransientSignal(const float* values, std::size_t count) {
  lastTransient_.Push(values, count);
  const std::size_t taken = std::min(count, remainingTransient_);
  std::copy(values, values + taken,
            firstTransient_.begin() + (firstTransient_.size() - remainingTransient_));
  remainingTransient_ -= taken;
}

std::vector<float> DownbeatDetector::ComputeBeatPower(const double* beats, std::size_t count,
                                                      const std::vector<float>& signal,
                                                      double offset) const {
  const double r = frameRate_;
  // At 50 values per second this is 5 taps, so a beat at 2.0 s averages samples 100 to 104.
  const auto taps = static_cast<std::int64_t>(r * 0.1);
  const auto start = static_cast<std::int64_t>(r * offset);
  const float weight = 1.0f / static_cast<float>(taps);
  const auto length = static_cast<std::int64_t>(signal.size());
  std::vector<float> values;
  for (std::size_t j = 0; j < count && beats[j] < static_cast<double>(length) / r + offset; ++j) {
    float value = 0.0f;
    for (std::int64_t k = 0; k < taps; ++k) {
      const std::int64_t i =
          std::max<std::int64_t>(0, static_cast<std::int64_t>(r * beats[j]) + k - start);
      // Samples past the end add nothing while the weight stays the same, so a beat close to the
      // end gets a lower mean.
      if (i < length) value += weight * signal[i];
    }
    values.push_back(value);
  }
  return values;
}

std::vector<float> DownbeatDetector::ComputeBeatTransient(const double* beats, std::size_t count,
                                                          const std::vector<float>& signal,
                                                          double offset) const {
  const double r = detectionRate_;
  const auto taps = static_cast<std::int64_t>(r * 0.15);
  // At 100 values per second there are 15 taps and half is 7, so the window runs from 7 samples
  // before the beat to 7 after it.
  const std::int64_t half = taps / 2;
  const auto start = static_cast<std::int64_t>(r * offset);
  const float weight = 1.0f / static_cast<float>(taps);
  const auto length = static_cast<std::int64_t>(signal.size());
  std::vector<float> values;
  for (std::size_t j = 0; j < count && beats[j] < static_cast<double>(length) / r + offset; ++j) {
    float value = 0.0f;
    for (std::int64_t k = 0; k < taps; ++k) {
      const std::int64_t i =
          std::max<std::int64_t>(0, static_cast<std::int64_t>(r * beats[j]) + k - start - half);
      if (i < length) value = std::max(value, weight * signal[i]);
    }
    values.push_back(value);
  }
  return values;
}

std::int32_t DownbeatDetector::FindFirstBeat(const std::vector<double>& beats) const {
  // Without a full first span of both signals there is no search.
  if (remainingPower_ != 0 || remainingTransient_ != 0) return 0;
  std::size_t first = 0;
  while (first < beats.size() && beats[first] < -0.03) ++first;
  std::vector<float> powers =
      ComputeBeatPower(beats.data() + first, beats.size() - first, firstPower_, 0.0);
  std::vector<float> transients =
      ComputeBeatTransient(beats.data() + first, beats.size() - first, firstTransient_, 0.0);
  // Eight silent beats ahead let a song that starts loud show a step up at its first beat. They
  // also mean that 8 real beats are enough for Compute.
  powers.insert(powers.begin(), kPadding, 0.0f);
  transients.insert(transients.begin(), kPadding, 0.0f);
  DetectionSignal signal(DetectionSignal::kFirstBeat);
  if (!signal.Compute(std::move(transients), std::move(powers))) return 0;
  const std::vector<std::size_t> peaks = signal.FindPeaks();
  if (peaks.empty() || peaks.front() == 0) return 0;
  const std::size_t peak = peaks.front();
  const std::vector<float>& score = signal.score();
  // Takes the beat before the peak when it scores almost as high.
  const std::size_t chosen = score[peak - 1] > score[peak] - 0.12f ? peak - 1 : peak;
  // Back to an index in beats: peak 12 with one skipped beat gives 12 - 8 + 1 = 5. The padding
  // scores are 0 and hold no peak, so the lowest result is first - 1.
  return static_cast<std::int32_t>(chosen) - static_cast<std::int32_t>(kPadding) +
         static_cast<std::int32_t>(first);
}

std::int32_t DownbeatDetector::FindLastBeat(const std::vector<double>& beats) {
  const auto last = static_cast<std::int32_t>(beats.size()) - 1;
  // Both rings must have been filled once, or the start times below would not match their
  // contents.
  if (lastPower_.total() < lastPower_.capacity() ||
      lastTransient_.total() < lastTransient_.capacity())
    return last;
  const float endPower = static_cast<float>(lastPower_.total()) / frameRate_;
  const float endTransient = static_cast<float>(lastTransient_.total()) / detectionRate_;
  const float startPower = endPower - static_cast<float>(lastPower_.capacity() - 1) / frameRate_;
  const float startTransient =
      endTransient - static_cast<float>(lastTransient_.capacity() - 1) / detectionRate_;
  // Beats u to v - 1 lie within the time the power ring covers.
  std::size_t u = 0;
  while (u < beats.size() && beats[u] < startPower) ++u;
  std::size_t v = beats.size();
  while (v > 0 && beats[v - 1] > endPower) --v;
  if (u >= v) return last;
  std::vector<float> powers =
      ComputeBeatPower(beats.data() + u, v - u, lastPower_.Linearise(), startPower);
  std::vector<float> transients =
      ComputeBeatTransient(beats.data() + u, v - u, lastTransient_.Linearise(), startTransient);
  // Silence behind the last beat gives music that runs to the end its step down. As the padding is
  // at the back, a score's index is its beat's index counted from u.
  powers.insert(powers.end(), kPadding, 0.0f);
  transients.insert(transients.end(), kPadding, 0.0f);
  DetectionSignal signal(DetectionSignal::kLastBeat);
  if (!signal.Compute(std::move(transients), std::move(powers))) return last;
  const std::vector<std::size_t> peaks = signal.FindPeaks();
  const std::vector<float>& score = signal.score();
  // A peak on the last scored beat means the music does not stop earlier; it also has no next
  // score to compare below.
  if (peaks.empty() || peaks.back() + 1 == score.size()) return last;
  const std::size_t peak = peaks.back();
  // Mirrors FindFirstBeat: the later beat wins if it scores almost as high.
  const std::size_t chosen = score[peak + 1] > score[peak] - 0.15f ? peak + 1 : peak;
  return static_cast<std::int32_t>(chosen + u);
}

}  // namespace corvane::analysis
