/*
 * Finds the stretches of a song whose overview colour has a middling brightness. Process gathers
 * band energies, the length and the peak block by block. GetRegions, to be asked after the last
 * block, scales the energies by the peak, averages them over short runs of band frames and joins
 * neighbouring runs that qualify. With shared_ set the energies come from there, while length and
 * peak are still counted here.
 */
#include "corvane/analysis/region_analyser.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>

#include "corvane/analysis/overview_colour.h"
#include "corvane/analysis/vector_functions.h"

namespace corvane::analysis {
namespace {

constexpr std::size_t kBands = BandEnergyAnalyser::kBands;

// The weights add up to 1 and each channel lies between 0.2 and 1, so the result does too. Silence
// gives 0.2, which is below the 0.26 that a region needs.
float Brightness(const float* means) {
  const BandColour colour = BandEnergiesToColour(means);
  const float red = std::min(colour.red + 0.2f, 1.0f);
  const float green = std::min(colour.green + 0.2f, 1.0f);
  const float blue = std::min(colour.blue + 0.2f, 1.0f);
  return (0.7152f * green + 0.2126f * red) + 0.0722f * blue;
}

}  // namespace

RegionAnalyser::RegionAnalyser(std::uint32_t sampleRate)
    : sampleRate_(sampleRate),
      supported_(IsSupportedSampleRate(sampleRate, "RegionAnalyser")),
      // A refused rate warns once, here; the band analyser then gets a stand-in and is never fed.
      bands_(kFrameSize, supported_ ? static_cast<double>(sampleRate) : 44100.0) {}

void RegionAnalyser::Process(const AnalysisBlock& block) {
  if (!supported_) return;
  if (shared_ == nullptr) bands_.Process(block);
  totalFrames_ += block.frames;
  const std::uint32_t channelCount = std::min(block.channelCount, AnalysisBlock::kMaxChannels);
  // The largest magnitude that is a number; max is exact, so four lanes find the same value.
  float peak = peak_;
  for (std::uint32_t c = 0; c < channelCount; ++c) {
    const float* samples = block.channels[c];
    std::uint32_t j = 0;
    // The four-lane loads need adjacent samples. Strided or very short blocks go through the
    // scalar loop, which also takes the remainder, such as samples 8 and 9 of 10.
    if (block.stride == 1 && block.frames >= 4) {
      // −0.0 has only the sign bit set, so the and-not below yields the magnitude.
      const __m128 signBits = _mm_set1_ps(-0.0f);
      __m128 lanes = _mm_set1_ps(peak);
      for (; j + 4 <= block.frames; j += 4) {
        // max(x, lanes) gives lanes where x is NaN, as the comparison below skips it.
        lanes = _mm_max_ps(_mm_andnot_ps(signBits, _mm_loadu_ps(samples + j)), lanes);
      }
      float values[4];
      _mm_storeu_ps(values, lanes);
      for (float value : values) {
        if (value > peak) peak = value;
      }
    }
    for (; j < block.frames; ++j) {
      const float magnitude = std::fabs(samples[std::size_t{j} * block.stride]);
      if (magnitude > peak) peak = magnitude;
    }
  }
  peak_ = peak;
}

const std::vector<SampleAnalysis::Region>& RegionAnalyser::GetRegions() {
  if (!supported_) return regions_;
  std::vector<float> values = shared_ != nullptr ? shared_->GetBands() : bands_.GetBands();
  // Power goes with the square of the amplitude: a peak of 0.5 gives a gain of 4. The scaling
  // works on a local copy, and a peak of 0 is left out because it can't be divided by.
  if (peak_ > 0.0f && peak_ < 0.95f) {
    const float gain = std::pow(1.0f / peak_, 2.0f);
    vector_scale(values.data(), values.data(), gain, values.size());
  }
  const std::size_t frameCount = values.size() / kBands;
  if (frameCount <= 1) return regions_;
  const double duration = static_cast<double>(totalFrames_) / sampleRate_;
  const double frameSeconds = duration / static_cast<double>(frameCount);
  // Rounds up to whole band frames and gives at least one: if the minimum lasts 2.5 frames, a
  // block takes 3.
  const auto blockLength = static_cast<std::size_t>(
      std::ceil(std::max(kMinimumBlockSeconds, frameSeconds) / frameSeconds));

  bool open = false;
  std::size_t start = 0;
  do {
    const std::size_t end = std::min(start + blockLength, frameCount);
    float means[kBands] = {};
    for (std::size_t frame = start; frame < end; ++frame) {
      for (std::size_t b = 0; b < kBands; ++b) means[b] += values[frame * kBands + b];
    }
    // The last block may be cut short, so the mean divides by the frames it really has.
    const float count = static_cast<float>(end - start);
    for (float& mean : means) mean /= count;

    const float brightness = Brightness(means);
    if (brightness >= 0.26f && brightness < 0.49f) {
      const double regionEnd = std::min(static_cast<double>(end) * frameSeconds, duration);
      if (open) {
        regions_.back().end = regionEnd;
      } else {
        regions_.push_back({static_cast<double>(start) * frameSeconds, regionEnd});
        open = true;
      }
    } else {
      open = false;
    }
    start += blockLength;
  } while (start + 1 < frameCount);
  return regions_;
}

}  // namespace corvane::analysis
