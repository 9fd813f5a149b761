/*
 * Turns power spectra into semitone energies and, at the end, into two pitch-class profiles. The
 * constructor fixes the range weights and one kernel per semitone; AddEnergy applies the kernels
 * to a spectrum and appends the resulting row to the block list. GetChroma first collapses that
 * list into a single row, which stays behind as the only frame, so more spectra can be added and
 * the profiles asked for again.
 */
#include "corvane/analysis/key/chromagram.h"

#include <algorithm>
#include <cmath>

#include "corvane/log/log.h"

namespace corvane::analysis {
namespace {

// The bass range spans 14 semitones from D#2, the treble range everything from F3 up, both
// counted from A0 and shifted by the reference offset onto the chromagram's bins.
constexpr std::uint32_t kBassFirstFromA0 = 18;
constexpr std::uint32_t kBassBins = 14;
// 18 + 14 = 32, so the treble starts where the bass ends and no bin belongs to both.
constexpr std::uint32_t kTrebleFirstFromA0 = 32;

// A kernel is 0.8 of a semitone wide, in bins relative to its centre.
const float kKernelWidth = (std::pow(2.0f, 1.0f / 12.0f) - 1.0f) * 0.8f;
constexpr float kTwoPi = 6.2831855f;

void SetOnes(std::vector<float>& weight, std::uint32_t first, std::uint32_t end) {
  end = std::min<std::uint32_t>(end, static_cast<std::uint32_t>(weight.size()));
  for (std::uint32_t b = first; b < end; ++b) weight[b] = 1.0f;
}

}  // namespace

Chromagram::Chromagram(std::uint32_t octaves, std::uint32_t referenceOffset, std::uint64_t fftSize,
                       std::uint32_t sampleRate)
    : octaves_(octaves),
      binCount_(octaves * kBinsPerOctave),
      baseFrequency_(27.5f * std::pow(2.0f, static_cast<float>(referenceOffset) / 12.0f)),
      bassWeight_(binCount_, 0.0f),
      trebleWeight_(binCount_, 0.0f),
      bassSum_(binCount_, 0.0f),
      trebleSum_(binCount_, 0.0f),
      startIndex_(binCount_, 0),
      kernels_(binCount_) {
  // The offset is unsigned and the subtraction would wrap past the range's first note, so the
  // weights then stay 0. With an offset of 3 the bass covers bins 15 to 28 and the treble starts
  // at 29.
  if (referenceOffset <= kBassFirstFromA0) {
    const std::uint32_t first = kBassFirstFromA0 - referenceOffset;
    SetOnes(bassWeight_, first, first + kBassBins);
  }
  if (referenceOffset <= kTrebleFirstFromA0) {
    SetOnes(trebleWeight_, kTrebleFirstFromA0 - referenceOffset, binCount_);
  }
  BuildKernels(fftSize, sampleRate);
}

void Chromagram::BuildKernels(std::uint64_t fftSize, std::uint32_t sampleRate) {
  const float size = static_cast<float>(fftSize);
  const float rate = static_cast<float>(sampleRate);
  for (std::uint32_t octave = 0; octave < octaves_; ++octave) {
    const float octaveBase = baseFrequency_ * std::pow(2.0f, static_cast<float>(octave));
    for (std::uint32_t pitch = 0; pitch < kBinsPerOctave; ++pitch) {
      const std::uint32_t bin = octave * kBinsPerOctave + pitch;
      const float note = std::pow(2.0f, static_cast<float>(pitch) / 12.0f) * octaveBase;
      // The note's position in FFT bins: 32.7 Hz in 16384 points at 44100 Hz lies at 12.15, and
      // its kernel, 0.58 wide, covers bin 12 alone.
      const float centre = size * note / rate;
      const float width = kKernelWidth * centre;
      const float low = centre - width / 2.0f;
      // Only whole bins from low to low + width get a weight. A narrow kernel may hold none; it
      // then stays empty and its semitone reads 0.
      const float first = std::ceil(low);
      const float last = std::floor(low + width);
      startIndex_[bin] = static_cast<std::uint32_t>(first);
      std::vector<float>& weights = kernels_[bin];
      float sum = 0.0f;
      for (float t = first; t <= last; t += 1.0f) {
        const float weight = 1.0f - std::cos((t - low) * kTwoPi / width);
        weights.push_back(weight);
        sum += weight;
      }
      if (sum != 0.0f) {
        for (float& weight : weights) weight = weight / sum * note;
      }
    }
  }
}

bool Chromagram::AddEnergy(const float* power, std::size_t length) {
  for (std::uint32_t bin = 0; bin < binCount_; ++bin) {
    // Every kernel is checked before anything is stored: a row written in part would shift the
    // rows after it in the block.
    if (length < std::size_t{startIndex_[bin]} + kernels_[bin].size()) {
      CORVANE_LOG(ERROR, log::Analysis)
          << "The spectrum provided in Chromagram::AddEnergy isn't long enough.";
      return false;
    }
  }
  // A new block opens only when the last one is full, so no row straddles two blocks.
  if (frames_.empty() || frames_.back().size() == kFramesPerBlock * binCount_) {
    frames_.emplace_back();
    frames_.back().reserve(kFramesPerBlock * binCount_);
  }
  std::vector<float>& block = frames_.back();
  for (std::uint32_t bin = 0; bin < binCount_; ++bin) {
    const std::vector<float>& weights = kernels_[bin];
    const float* energy = power + startIndex_[bin];
    float value = 0.0f;
    for (std::size_t k = 0; k < weights.size(); ++k) value += weights[k] * energy[k];
    block.push_back(value);
  }
  ++frameCount_;
  return true;
}

void Chromagram::SumFrames() {
  // A single frame is its own sum, and with none there is no front() to read.
  if (frameCount_ < 2) return;
  std::vector<float> sum(frames_.front().begin(), frames_.front().begin() + binCount_);
  bool first = true;
  for (const std::vector<float>& block : frames_) {
    for (std::size_t offset = 0; offset < block.size(); offset += binCount_) {
      // The first row already seeds the sum and must not count twice.
      if (first) {
        first = false;
        continue;
      }
      for (std::uint32_t bin = 0; bin < binCount_; ++bin) sum[bin] += block[offset + bin];
    }
  }
  frames_.clear();
  frames_.push_back(std::move(sum));
  frameCount_ = 1;
}

void Chromagram::FoldOctaves(const std::vector<float>& bins, std::vector<float>& out) const {
  out.assign(kBinsPerOctave, 0.0f);
  for (std::uint32_t pitch = 0; pitch < kBinsPerOctave; ++pitch) {
    float sum = 0.0f;
    for (std::uint32_t octave = 0; octave < octaves_; ++octave) {
      sum += bins[octave * kBinsPerOctave + pitch];
    }
    // Octaves that a range leaves at 0 count in the divisor too: in a bass over bins 15 to 28 with
    // six octaves, bins 15 and 27 share pitch class 3 and their sum is still divided by 6.
    out[pitch] = sum / static_cast<float>(octaves_);
  }
}

std::vector<std::vector<float>> Chromagram::GetChroma() {
  SumFrames();
  if (frameCount_ == 0) return {};
  const std::vector<float>& sum = frames_.front();
  for (std::uint32_t bin = 0; bin < binCount_; ++bin) {
    bassSum_[bin] = sum[bin] * bassWeight_[bin];
    trebleSum_[bin] = sum[bin] * trebleWeight_[bin];
  }
  std::vector<std::vector<float>> chroma(2);
  // Index 0 is the bass and 1 the treble, the variant order that KeyProfiles expects.
  FoldOctaves(bassSum_, chroma[0]);
  FoldOctaves(trebleSum_, chroma[1]);
  return chroma;
}

}  // namespace corvane::analysis
