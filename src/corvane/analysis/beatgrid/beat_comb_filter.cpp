#include "corvane/analysis/beatgrid/beat_comb_filter.h"

#include <xmmintrin.h>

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

namespace {

// Steps the comb (ring slot by slot, each slot value = gain × value + (1 − gain) × input) over
// count inputs, from the slot after position on; each new slot value goes to outputs. Runs of
// slots that do not wrap go four at a time: every slot is its own recursion, so four neighbours
// step together with the same arithmetic. Returns the last slot stepped.
std::size_t RunComb(float* ring, std::size_t size, std::size_t position, float gain,
                    const float* inputs, float* outputs, std::size_t count) {
  const float rest = 1.0f - gain;
  const __m128 gains = _mm_set1_ps(gain);
  const __m128 rests = _mm_set1_ps(rest);
  for (std::size_t done = 0; done < count;) {
    const std::size_t first = position + 1 >= size ? 0 : position + 1;
    const std::size_t run = std::min(size - first, count - done);
    float* slots = ring + first;
    const float* in = inputs + done;
    float* out = outputs + done;
    std::size_t k = 0;
    for (; k + 4 <= run; k += 4) {
      const __m128 value = _mm_add_ps(_mm_mul_ps(gains, _mm_loadu_ps(slots + k)),
                                      _mm_mul_ps(rests, _mm_loadu_ps(in + k)));
      _mm_storeu_ps(slots + k, value);
      _mm_storeu_ps(out + k, value);
    }
    for (; k < run; ++k) {
      slots[k] = gain * slots[k] + rest * in[k];
      out[k] = slots[k];
    }
    done += run;
    position = first + run - 1;
  }
  return position;
}

}  // namespace

void BeatCombFilter::Process(std::int64_t start, std::int64_t end, std::uint32_t lag, float* out) {
  if (end < start) return;
  const auto frames = static_cast<std::size_t>(end - start + 1);
  if (lag == 0) {
    std::fill(out, out + frames, 0.0f);
    return;
  }
  const float gain = std::pow(0.5f, static_cast<float>(lag) / halfLife_);
  // Forwards from preRoll frames before start to preRoll frames past end, then postRoll zeros.
  const std::size_t preRoll = preRoll_;
  const std::size_t forward = preRoll + frames + preRoll + postRoll_;
  // The history's part of that span, zeros around it.
  input_.resize(forward);
  const std::int64_t from = start - preRoll_;
  const auto span = static_cast<std::int64_t>(forward - postRoll_);
  const auto length = static_cast<std::int64_t>(history_.size());
  // Inputs [lead, held) of the span lie in the history.
  const std::int64_t lead = std::clamp<std::int64_t>(-from, 0, span);
  const std::int64_t held = std::clamp<std::int64_t>(length - from, lead, span);
  float* const in = input_.data();
  std::fill(in, in + lead, 0.0f);
  if (held > lead)
    std::copy(history_.data() + from + lead, history_.data() + from + held, in + lead);
  std::fill(in + held, in + forward, 0.0f);
  ring_.assign(lag, 0.0f);
  work_.resize(forward);
  RunComb(ring_.data(), ring_.size(), 0, gain, input_.data(), work_.data(), forward);

  // Backwards over what the forward run gave from start on: the first preRoll + postRoll steps
  // only fill the ring, the frames' own steps give the phase.
  const std::size_t backward = forward - preRoll;
  std::reverse_copy(work_.begin() + static_cast<std::ptrdiff_t>(preRoll), work_.end(),
                    input_.begin());
  std::fill(ring_.begin(), ring_.end(), 0.0f);
  RunComb(ring_.data(), ring_.size(), 0, gain, input_.data(), work_.data(), backward);
  std::reverse_copy(work_.begin() + static_cast<std::ptrdiff_t>(backward - frames),
                    work_.begin() + static_cast<std::ptrdiff_t>(backward), out);
}

}  // namespace corvane::analysis
