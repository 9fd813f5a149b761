/*
 * Turns a stream of samples, handed over in pieces of varying length, into overlapping windowed
 * spectra. Samples land in a ring of N floats while needed_ counts those still missing from the
 * current frame; at 0, TransformInto windows the ring, transforms it and fills the next pool
 * entry. The ring, head_ and needed_ carry over between calls, so where the caller cuts the stream
 * does not move the frames.
 */
#include "corvane/analysis/spectral_frames.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corvane/analysis/vector_functions.h"

namespace corvane::analysis {

SpectralFrames::SpectralFrames(std::uint32_t hop, std::uint32_t order)
    : transform_(order),
      size_(transform_.size()),
      hop_(hop),
      needed_(size_ / 2),
      input_(size_, 0.0f),
      window_(size_, 0.0f) {
  // The symmetric Hann window: zero at both ends.
  const double pi = std::acos(-1.0);
  const double denominator = size_ > 1 ? static_cast<double>(size_ - 1) : 1.0;
  for (std::uint32_t i = 0; i < size_; ++i) {
    window_[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * pi * i / denominator)));
  }
  pool_.reserve(kInitialPoolSize);
  for (std::size_t i = 0; i < kInitialPoolSize; ++i) {
    pool_.push_back(std::make_shared<fft_results>(size_ / 2 + 1));
  }
  output_.reserve(kInitialPoolSize);
}

const std::vector<std::shared_ptr<fft_results>>& SpectralFrames::Process(const float* samples,
                                                                         std::size_t count) {
  output_.clear();
  // A hop of 0 would complete frames without consuming samples; above N it would skip samples.
  if (hop_ == 0 || hop_ > size_) return output_;

  // needed_ samples finish the first frame and hop_ more finish each later one: with N = 1024, hop
  // 512 and needed_ 512, 1536 samples give (1536 − 512) / 512 + 1 = 3 frames.
  const std::size_t frames = count >= needed_ ? (count - needed_) / hop_ + 1 : 0;
  if (frames > pool_.size()) {
    // The loop below indexes the pool by output_.size() without a check, so the pool must cover
    // all frames of this call beforehand.
    const std::size_t grown = std::max(frames * 3 / 2, 2 * pool_.size());
    pool_.reserve(grown);
    while (pool_.size() < grown) pool_.push_back(std::make_shared<fft_results>(size_ / 2 + 1));
    output_.reserve(grown);
  }

  std::size_t remaining = count;
  while (remaining > 0) {
    // The frame lies in the ring from head_ on; the samples it still needs go to its end.
    const std::size_t take = std::min<std::size_t>(needed_, remaining);
    // With N = 1024, head_ 512 and needed_ 512 the sum is 1024 and wraps to 0, so the new hop
    // overwrites the oldest samples.
    std::size_t at = head_ + (size_ - needed_);
    if (at >= size_) at -= size_;
    const std::size_t first = std::min<std::size_t>(take, size_ - at);
    std::memcpy(input_.data() + at, samples, first * sizeof(float));
    std::memcpy(input_.data(), samples + first, (take - first) * sizeof(float));
    samples += take;
    remaining -= take;
    needed_ -= static_cast<std::uint32_t>(take);
    if (needed_ > 0) break;

    fft_results& spectrum = *pool_[output_.size()];
    TransformInto(spectrum);
    head_ += hop_;
    if (head_ >= size_) head_ -= size_;
    needed_ = hop_;
    output_.push_back(pool_[output_.size()]);
  }
  return output_;
}

void SpectralFrames::TransformInto(fft_results& spectrum) {
  if (!transform_.hasSetup()) return;  // the spectrum keeps what it held: zeros if never written
  float* buffer = transform_.buffer();
  // The frame's older part runs from head_ to the end of the ring and the rest continues at index
  // 0; two products put it in time order under the window.
  const std::uint32_t tail = size_ - head_;
  vector_multiply(input_.data() + head_, window_.data(), buffer, tail);
  vector_multiply(input_.data(), window_.data() + tail, buffer + tail, head_);
  transform_.Forward();
  const std::uint32_t half = size_ / 2;
  std::uint32_t k = 0;
  const __m128 two = _mm_set1_ps(2.0f);
  // Real and imaginary parts alternate in the buffer; the shuffles gather the even and the odd
  // floats of two vectors, four bins at a time.
  for (; k + 4 <= half; k += 4) {
    const __m128 low = _mm_loadu_ps(buffer + 2 * k);
    const __m128 high = _mm_loadu_ps(buffer + 2 * k + 4);
    _mm_storeu_ps(spectrum.real.data() + k,
                  _mm_mul_ps(two, _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))));
    _mm_storeu_ps(spectrum.imag.data() + k,
                  _mm_mul_ps(two, _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))));
  }
  for (; k < half; ++k) {
    spectrum.real[k] = 2.0f * buffer[2 * k];
    spectrum.imag[k] = 2.0f * buffer[2 * k + 1];
  }
}

}  // namespace corvane::analysis
