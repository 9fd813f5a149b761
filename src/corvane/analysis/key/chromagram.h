#pragma once
// A chromagram over semitones: each power spectrum added is mapped onto 12 bins per octave from a
// base note through raised-cosine kernels, and the spectra are summed over the song. At the end
// the sum is split into a bass and a treble range, each folded onto the 12 pitch classes.
//
// Bin b is 12 × octave + pitch class, pitch class 0 being C when the base is C1 (32.7032 Hz, three
// semitones above A0). Each kernel's weights add up to its note frequency.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::analysis {

class Chromagram {
 public:
  static constexpr std::uint32_t kBinsPerOctave = 12;

  // Kernels for spectra of an FFT of fftSize points at sampleRate; the first bin lies
  // referenceOffset semitones above A0 = 27.5 Hz.
  Chromagram(std::uint32_t octaves, std::uint32_t referenceOffset, std::uint64_t fftSize,
             std::uint32_t sampleRate);

  // Adds one power spectrum of `length` bins (bin k at k × sample rate / FFT size). A spectrum too
  // short for the highest kernel is logged and dropped whole; returns whether it was added.
  bool AddEnergy(const float* power, std::size_t length);

  // The bass and treble pitch-class profiles (12 values each, in that order) of the spectra added
  // so far; empty when none was added.
  std::vector<std::vector<float>> GetChroma();

  float baseFrequency() const { return baseFrequency_; }
  std::uint32_t binCount() const { return binCount_; }
  // Spectra added and not yet summed into one.
  std::size_t frameCount() const { return frameCount_; }
  // First FFT bin of a semitone bin's kernel, and its weights over consecutive FFT bins.
  std::uint32_t startIndex(std::uint32_t bin) const { return startIndex_[bin]; }
  const std::vector<float>& kernel(std::uint32_t bin) const { return kernels_[bin]; }
  const std::vector<float>& bassWeight() const { return bassWeight_; }
  const std::vector<float>& trebleWeight() const { return trebleWeight_; }

 private:
  // The frame list lives in blocks of this many frames, each reserved whole, so that a long song
  // costs its frames and at most one partly used block.
  static constexpr std::size_t kFramesPerBlock = 1024;

  void BuildKernels(std::uint64_t fftSize, std::uint32_t sampleRate);
  // Replaces the frame list by the element-wise sum of its frames, added in list order.
  void SumFrames();
  // out[p] = the mean over the octaves of bin 12 × octave + p.
  void FoldOctaves(const std::vector<float>& bins, std::vector<float>& out) const;

  std::uint32_t octaves_;
  std::uint32_t binCount_;
  float baseFrequency_;
  std::vector<std::vector<float>> frames_;  // blocks of up to kFramesPerBlock × binCount_ values
  std::size_t frameCount_ = 0;
  std::vector<float> bassWeight_;
  std::vector<float> trebleWeight_;
  std::vector<float> bassSum_;
  std::vector<float> trebleSum_;
  std::vector<std::uint32_t> startIndex_;
  std::vector<std::vector<float>> kernels_;
};

}  // namespace corvane::analysis
