#include "corvane/audio/signal/resampler.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "corvane/audio/signal/float_pairs.h"
#include "corvane/log/realtime_log.h"

namespace corvane::audio {
namespace {

struct Tables {
  float sinc[Resampler::kTableSize];
  float window[Resampler::kTableSize];

  Tables() {
    const double pi = std::acos(-1.0);
    sinc[0] = 1.0f;
    for (std::size_t i = 1; i < Resampler::kTableSize; ++i) {
      const double x = static_cast<double>(i) * pi / 4100.0 * 10.0;
      sinc[i] = static_cast<float>(std::sin(x) / x);
    }
    for (std::size_t i = 0; i < Resampler::kTableSize; ++i) {
      window[i] = static_cast<float>((std::cos(static_cast<double>(i) * pi / 4100.0) + 1.0) / 2.0);
    }
  }
};

// Built when the library is loaded, before any voice exists.
const Tables kTables;

// The table read at a fractional, non-negative index by linear interpolation.
inline float Lookup(const float* table, float index) {
  const auto whole = static_cast<std::size_t>(index);
  const float fraction = index - static_cast<float>(whole);
  return table[whole] + fraction * (table[whole + 1] - table[whole]);
}

// Whether every tap of a frame whose position has the whole part d lies inside the input block
// (false for positions that are not numbers).
inline bool IsInside(double d, double inputFrames) {
  return d >= Resampler::kHalfWidth && d + (Resampler::kHalfWidth - 1) < inputFrames;
}

// A tap's distance from the frame's centre: f + 9 … f on the left of the centre, 1 − f … 10 − f
// on the right.
inline float Distance(float f, int tap) {
  return tap < Resampler::kHalfWidth ? f + static_cast<float>(Resampler::kHalfWidth - 1 - tap)
                                     : static_cast<float>(tap - (Resampler::kHalfWidth - 1)) - f;
}

// Four output frames at once, one in each lane: every lane computes what the frame loop computes
// for its frame, operation for operation and in the same order (its sums still run tap by tap),
// so the results are the same bits.
constexpr std::size_t kLanes = 4;
static_assert(Resampler::kTaps % kLanes == 0, "the taps come in groups of one vector");

bool AllTapsInside(const double* positions, double inputFrames) {
  for (std::size_t l = 0; l < kLanes; ++l)
    if (!IsInside(std::floor(positions[l]), inputFrames)) return false;
  return true;
}

// The table read by linear interpolation at four indices (each non-negative and below the last
// entry), as Lookup reads it.
inline __m128 Lookup4(const float* table, __m128 index) {
  const __m128i whole = _mm_cvttps_epi32(index);
  const __m128 fraction = _mm_sub_ps(index, _mm_cvtepi32_ps(whole));
  // The indices through two general registers rather than memory, which would stall the loads
  // on the store.
  const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(whole));
  const auto high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(whole, whole)));
  const float* at0 = table + static_cast<std::uint32_t>(low);
  const float* at1 = table + (low >> 32);
  const float* at2 = table + static_cast<std::uint32_t>(high);
  const float* at3 = table + (high >> 32);
  // Each lane's pair of neighbouring entries in one 8-byte load: [a0 b0 a1 b1], [a2 b2 a3 b3].
  const __m128 pairs01 = LoadPairs(at0, at1);
  const __m128 pairs23 = LoadPairs(at2, at3);
  const __m128 a = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 b = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(3, 1, 3, 1));
  return _mm_add_ps(a, _mm_mul_ps(fraction, _mm_sub_ps(b, a)));
}

// Lane l of column t: rows[l][t], for the four taps from `tap`.
inline void Columns(const float* const rows[kLanes], int tap, __m128 columns[kLanes]) {
  __m128 r0 = _mm_loadu_ps(rows[0] + tap);
  __m128 r1 = _mm_loadu_ps(rows[1] + tap);
  __m128 r2 = _mm_loadu_ps(rows[2] + tap);
  __m128 r3 = _mm_loadu_ps(rows[3] + tap);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  columns[0] = r0;
  columns[1] = r1;
  columns[2] = r2;
  columns[3] = r3;
}

void FourFrames(const float* left, const float* right, const double* positions, float sincStep,
                float windowStep, float* outLeft, float* outRight) {
  alignas(16) float fractions[kLanes];
  const float* leftRows[kLanes];
  const float* rightRows[kLanes];
  for (std::size_t l = 0; l < kLanes; ++l) {
    const double d = std::floor(positions[l]);
    fractions[l] = static_cast<float>(positions[l] - d);
    const auto first = static_cast<std::size_t>(d) - Resampler::kHalfWidth;
    leftRows[l] = left + first;
    rightRows[l] = right + first;
  }
  const __m128 f = _mm_load_ps(fractions);
  const __m128 sinc = _mm_set1_ps(sincStep);
  const __m128 window = _mm_set1_ps(windowStep);
  __m128 weightSum = _mm_setzero_ps();
  __m128 leftSum = _mm_setzero_ps();
  __m128 rightSum = _mm_setzero_ps();
  for (int group = 0; group < Resampler::kTaps; group += static_cast<int>(kLanes)) {
    __m128 leftColumns[kLanes];
    __m128 rightColumns[kLanes];
    Columns(leftRows, group, leftColumns);
    Columns(rightRows, group, rightColumns);
    for (int t = 0; t < static_cast<int>(kLanes); ++t) {
      const int tap = group + t;
      const __m128 distance =
          tap < Resampler::kHalfWidth
              ? _mm_add_ps(f, _mm_set1_ps(static_cast<float>(Resampler::kHalfWidth - 1 - tap)))
              : _mm_sub_ps(_mm_set1_ps(static_cast<float>(tap - (Resampler::kHalfWidth - 1))), f);
      const __m128 weight = _mm_mul_ps(Lookup4(kTables.window, _mm_mul_ps(distance, window)),
                                       Lookup4(kTables.sinc, _mm_mul_ps(distance, sinc)));
      weightSum = _mm_add_ps(weightSum, weight);
      leftSum = _mm_add_ps(leftSum, _mm_mul_ps(weight, leftColumns[t]));
      rightSum = _mm_add_ps(rightSum, _mm_mul_ps(weight, rightColumns[t]));
    }
  }
  _mm_storeu_ps(outLeft, _mm_div_ps(leftSum, weightSum));
  _mm_storeu_ps(outRight, _mm_div_ps(rightSum, weightSum));
}

}  // namespace

const float* Resampler::SincTable() { return kTables.sinc; }
const float* Resampler::WindowTable() { return kTables.window; }

double Resampler::CutOff(double step) {
  const double r = std::fabs(step);
  const double b = r < 1.0 ? 1.0 : 1.0 / r;
  return std::floor(std::max(0.0, b - 0.03) * kEntriesPerFrame) / kEntriesPerFrame;
}

double Resampler::CutOff(const double* positions, std::size_t n, double singleFrameStep) {
  if (n > 1) return CutOff((positions[n - 1] - positions[0]) / static_cast<double>(n - 1));
  return CutOff(singleFrameStep);
}

void Resampler::Process(const AudioBufferView& input, const AudioBufferView& output,
                        const double* positions, double singleFrameStep) {
  if (input.GetNumChannels() != 2 || output.GetNumChannels() != 2) {
    CORVANE_RT_LOG(ERROR, log::Audio)
        << "Only stereo channel sets are currently supported by resampler.";
    return;
  }
  const std::size_t n = output.GetNumFrames();
  if (n == 0) return;
  // The cut-off times 410 is a whole number, so the sinc indices of neighbouring taps differ by
  // exactly that many entries.
  const float sincStep =
      static_cast<float>(std::round(CutOff(positions, n, singleFrameStep) * kEntriesPerFrame));
  const float windowStep = static_cast<float>(kEntriesPerFrame);
  const auto inputFrames = static_cast<double>(input.GetNumFrames());
  const float* left = input.GetChannel(0);
  const float* right = input.GetChannel(1);
  float* outLeft = output.GetChannel(0);
  float* outRight = output.GetChannel(1);

  for (std::size_t i = 0; i < n;) {
    if (i + kLanes <= n && AllTapsInside(positions + i, inputFrames)) {
      FourFrames(left, right, positions + i, sincStep, windowStep, outLeft + i, outRight + i);
      i += kLanes;
      continue;
    }
    const double p = positions[i];
    const double d = std::floor(p);
    // Every tap must exist (this also refuses positions that are not numbers).
    if (!IsInside(d, inputFrames)) {
      outLeft[i] = 0.0f;
      outRight[i] = 0.0f;
      ++i;
      continue;
    }
    const float f = static_cast<float>(p - d);
    const auto first = static_cast<std::size_t>(d) - kHalfWidth;
    float weightSum = 0.0f;
    float leftSum = 0.0f;
    float rightSum = 0.0f;
    for (int tap = 0; tap < kTaps; ++tap) {
      const float distance = Distance(f, tap);
      const float weight =
          Lookup(kTables.window, distance * windowStep) * Lookup(kTables.sinc, distance * sincStep);
      weightSum += weight;
      leftSum += weight * left[first + tap];
      rightSum += weight * right[first + tap];
    }
    outLeft[i] = leftSum / weightSum;
    outRight[i] = rightSum / weightSum;
    ++i;
  }
}

}  // namespace corvane::audio
