#pragma once
// The real FFT of one power-of-two size N = 2^order, shared by the analysers and the time stretch.
//
// Both transforms work in place on buffer() and are unnormalised (forward then inverse gives N ×
// x). The spectrum uses the ordered real layout: buffer[0] = Re X(0) (DC), buffer[1] = Re X(N/2)
// (Nyquist), then buffer[2k], buffer[2k + 1] = Re, Im of X(k) for k = 1 … N/2 − 1, where
// X(k) = Σ x[n] e^(−2πikn/N).
//
// Sizes below 32 are refused at construction (an ERROR on "Analysis"): the object then has no
// setup and both transforms leave zeros in the buffer. Construction and destruction plan under one
// process-wide lock; Forward and Inverse take no lock and allocate nothing, so they may run on the
// audio thread. One object is used by one thread at a time.

#include <cstdint>
#include <memory>

namespace corvane::analysis {

class FastFourierTransformImpl {
 public:
  // The smallest size that gets a setup.
  static constexpr std::uint32_t kMinimumSize = 32;
  // The largest order accepted; larger orders are refused like sizes below the minimum.
  static constexpr std::uint32_t kMaximumOrder = 24;

  explicit FastFourierTransformImpl(std::uint32_t order);
  ~FastFourierTransformImpl();
  FastFourierTransformImpl(const FastFourierTransformImpl&) = delete;
  FastFourierTransformImpl& operator=(const FastFourierTransformImpl&) = delete;

  std::uint32_t order() const { return order_; }
  std::uint32_t size() const { return size_; }
  std::uint32_t halfSize() const { return halfSize_; }
  // Whether the transform was set up (false for refused sizes).
  bool hasSetup() const { return setup_ != nullptr; }

  // size() floats, 64-byte aligned: the input and output of the in-place transforms.
  float* buffer() { return buffer_; }
  const float* buffer() const { return buffer_; }

  // Time signal in buffer() → ordered spectrum in buffer(). False (buffer zeroed) without setup.
  bool Forward();
  // Ordered spectrum in buffer() → time signal × N in buffer(). False (buffer zeroed) without
  // setup.
  bool Inverse();

  // Copying forms: `input` → `output` (size() floats each, any alignment; they may be the same).
  bool Forward(const float* input, float* output);
  bool Inverse(const float* input, float* output);

 private:
  struct Setup;

  std::uint32_t order_;
  std::uint32_t size_;
  std::uint32_t halfSize_;
  // size() + 2 floats: FFTW's in-place real transform keeps the Nyquist pair past the end.
  float* buffer_ = nullptr;
  std::unique_ptr<Setup> setup_;
};

}  // namespace corvane::analysis
