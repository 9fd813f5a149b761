#include "corvane/audio/signal/resampler.h"

#include <algorithm>
#include <cmath>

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

  for (std::size_t i = 0; i < n; ++i) {
    const double p = positions[i];
    const double d = std::floor(p);
    // Every tap must exist (this also refuses positions that are not numbers).
    if (!(d >= kHalfWidth && d + (kHalfWidth - 1) < inputFrames)) {
      outLeft[i] = 0.0f;
      outRight[i] = 0.0f;
      continue;
    }
    const float f = static_cast<float>(p - d);
    const auto first = static_cast<std::size_t>(d) - kHalfWidth;
    float weightSum = 0.0f;
    float leftSum = 0.0f;
    float rightSum = 0.0f;
    for (int tap = 0; tap < kTaps; ++tap) {
      // Distances f + 9 … f on the left of the centre, 1 − f … 10 − f on the right.
      const float distance = tap < kHalfWidth ? f + static_cast<float>(kHalfWidth - 1 - tap)
                                              : static_cast<float>(tap - (kHalfWidth - 1)) - f;
      const float weight =
          Lookup(kTables.window, distance * windowStep) * Lookup(kTables.sinc, distance * sincStep);
      weightSum += weight;
      leftSum += weight * left[first + tap];
      rightSum += weight * right[first + tap];
    }
    outLeft[i] = leftSum / weightSum;
    outRight[i] = rightSum / weightSum;
  }
}

}  // namespace corvane::audio
