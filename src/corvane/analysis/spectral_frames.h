#pragma once
// A streaming short-time Fourier transform: mono samples in, Hann-windowed spectra of N = 2^order
// samples out, one every `hop` samples. Frame j is centred on stream sample j × hop (the stream is
// taken as zeros before its start), so the first frame is complete after N/2 samples.
//
// Spectra come from a pool that is reused call after call: each fft_results holds N/2 + 1 bins with
// real[k] = 2 Re X(k) and imag[k] = 2 Im X(k) for k = 1 … N/2 − 1, real[0] = 2 × the DC value,
// imag[0] = 2 × the Nyquist value, and bin N/2 left at 0. A hop of 0 or above N gives no frames.

#include <cstdint>
#include <memory>
#include <vector>

#include "corvane/analysis/fft_impl/fast_fourier_transform_impl.h"
#include "corvane/analysis/fft_results.h"

namespace corvane::analysis {

class SpectralFrames {
 public:
  static constexpr std::size_t kInitialPoolSize = 96;

  SpectralFrames(std::uint32_t hop, std::uint32_t order);
  SpectralFrames(const SpectralFrames&) = delete;
  SpectralFrames& operator=(const SpectralFrames&) = delete;

  // Takes count samples and returns the spectra of the frames they complete, oldest first. The
  // list and its spectra stay valid until the next call, which overwrites them.
  const std::vector<std::shared_ptr<fft_results>>& Process(const float* samples, std::size_t count);

  std::uint32_t frameSize() const { return size_; }
  std::uint32_t hop() const { return hop_; }
  std::size_t poolSize() const { return pool_.size(); }
  const std::vector<float>& window() const { return window_; }

 private:
  void TransformInto(fft_results& spectrum);

  FastFourierTransformImpl transform_;
  std::uint32_t size_;
  std::uint32_t hop_;
  std::uint32_t needed_;
  // The last N samples as a ring: the current frame starts at head_.
  std::uint32_t head_ = 0;
  std::vector<float> input_;
  std::vector<float> window_;
  std::vector<std::shared_ptr<fft_results>> pool_;
  std::vector<std::shared_ptr<fft_results>> output_;
};

}  // namespace corvane::analysis
