/*
 * Gives analysers a view of planar audio that can be cut into chunks, brought within full scale
 * and mixed down to one channel. The views own no samples: Sub moves pointers, and Clean hands
 * back the caller's block unless a sample is out of range, when the view points into the
 * FullScaleBlock's own buffer. A block copied that way loses the down-mix it carried, so DownMix
 * then makes a new one from the cleaned samples. The sample rate check stands apart from the
 * audio.
 */
#include "corvane/analysis/analysis_block.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "corvane/log/log.h"

namespace corvane::analysis {

// The range is not checked here: the caller keeps offset + count within frames.
AnalysisBlock AnalysisBlock::Sub(std::uint32_t offset, std::uint32_t count) const {
  AnalysisBlock sub = *this;
  sub.frames = count;
  const std::uint32_t used = std::min(channelCount, kMaxChannels);
  for (std::uint32_t c = 0; c < used; ++c) {
    if (channels[c] != nullptr) sub.channels[c] = channels[c] + std::size_t{offset} * stride;
  }
  // The down-mix has one float per frame whatever the stride, so with offset 10 and stride 2 a
  // channel moves on by 20 floats but mono by 10.
  if (mono != nullptr) sub.mono = mono + offset;
  return sub;
}

namespace {

// Without an early exit; NaN fails the comparison.
bool WithinFullScale(const float* samples, std::uint32_t frames, std::uint32_t stride) {
  bool within = true;
  if (stride == 1) {
    // Four samples at a time: the magnitude (the sign bit cleared) compared with 1.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 one = _mm_set1_ps(1.0f);
    // Starts with every bit of the four lanes set; each AND can only clear a lane, so one bad
    // sample still shows at the end.
    __m128 all = _mm_cmpeq_ps(one, one);
    std::uint32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
      const __m128 values = _mm_and_ps(_mm_loadu_ps(samples + i), magnitude);
      all = _mm_and_ps(all, _mm_cmple_ps(values, one));
    }
    within = _mm_movemask_ps(all) == 0xf;
    for (; i < frames; ++i) within &= std::fabs(samples[i]) <= 1.0f;
  } else {
    for (std::uint32_t i = 0; i < frames; ++i)
      within &= std::fabs(samples[std::size_t{i} * stride]) <= 1.0f;
  }
  return within;
}

}  // namespace

AnalysisBlock FullScaleBlock::Clean(const AnalysisBlock& block) {
  const std::uint32_t channelCount = std::min(block.channelCount, AnalysisBlock::kMaxChannels);
  bool within = true;
  for (std::uint32_t c = 0; c < channelCount && within; ++c) {
    if (block.channels[c] != nullptr)
      within = WithinFullScale(block.channels[c], block.frames, block.stride);
  }
  if (within) return block;
  // Sized before the loop, since growing it later could move the buffer away from pointers already
  // stored in clean.channels.
  samples_.resize(std::size_t{channelCount} * block.frames);
  AnalysisBlock clean = block;
  clean.stride = 1;
  clean.mono = nullptr;  // a down-mix of the samples before cleaning
  for (std::uint32_t c = 0; c < channelCount; ++c) {
    if (block.channels[c] == nullptr) continue;
    float* out = samples_.data() + std::size_t{c} * block.frames;
    for (std::uint32_t i = 0; i < block.frames; ++i) {
      const float v = block.channels[c][std::size_t{i} * block.stride];
      // The finite test comes first because clamp lets a NaN through. 1.5 becomes 1, −3 becomes
      // −1, and NaN or an infinity becomes 0.
      out[i] = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
    }
    clean.channels[c] = out;
  }
  return clean;
}

void MixToMono(const AnalysisBlock& block, float* out) {
  const std::uint32_t channelCount = std::min(block.channelCount, AnalysisBlock::kMaxChannels);
  if (channelCount == 0) {
    std::fill(out, out + block.frames, 0.0f);
    return;
  }
  const double scale = 1.0 / static_cast<double>(channelCount);
  if (block.stride == 1 && channelCount <= 2) {
    // Scaling by 1 or 1/2 is exact in double, so rounding that product to float is the single
    // precision product: the same values (signed zeros included), four frames at a time.
    const float* first = block.channels[0];
    const float* second = channelCount == 2 ? block.channels[1] : nullptr;
    const float factor = static_cast<float>(scale);
    // The sum starts from +0 as in the general loop below, which turns a lone −0 into +0; without
    // it the two paths would differ in that sign.
    const __m128 zero = _mm_setzero_ps();
    const __m128 factors = _mm_set1_ps(factor);
    std::uint32_t j = 0;
    if (second != nullptr) {
      for (; j + 4 <= block.frames; j += 4) {
        const __m128 sum =
            _mm_add_ps(_mm_add_ps(zero, _mm_loadu_ps(first + j)), _mm_loadu_ps(second + j));
        _mm_storeu_ps(out + j, _mm_mul_ps(sum, factors));
      }
      for (; j < block.frames; ++j) out[j] = (0.0f + first[j] + second[j]) * factor;
    } else {
      for (; j + 4 <= block.frames; j += 4) {
        _mm_storeu_ps(out + j, _mm_mul_ps(_mm_add_ps(zero, _mm_loadu_ps(first + j)), factors));
      }
      for (; j < block.frames; ++j) out[j] = (0.0f + first[j]) * factor;
    }
    return;
  }
  for (std::uint32_t j = 0; j < block.frames; ++j) {
    const std::size_t index = std::size_t{j} * block.stride;
    float sum = 0.0f;
    for (std::uint32_t c = 0; c < channelCount; ++c) sum += block.channels[c][index];
    out[j] = static_cast<float>(static_cast<double>(sum) * scale);
  }
}

// When the block carries its down-mix, room stays untouched, so callers must read the returned
// pointer and not room.
const float* DownMix(const AnalysisBlock& block, float* room) {
  if (block.mono != nullptr) return block.mono;
  MixToMono(block, room);
  return room;
}

bool IsSupportedSampleRate(double sampleRate, const char* analyserName) {
  // A NaN rate fails both comparisons and is refused as well.
  if (sampleRate > 0.0 && sampleRate <= kMaximumSampleRate) return true;
  CORVANE_LOG(WARNING, log::Analysis) << analyserName << ": the sample rate " << sampleRate
                                      << " Hz is not supported (it must be above 0 and at most "
                                      << kMaximumSampleRate << " Hz); no analysis.";
  return false;
}

}  // namespace corvane::analysis
