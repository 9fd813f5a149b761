#include "corvane/analysis/fft_impl/fast_fourier_transform_impl.h"

#include <fftw3.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "corvane/log/log.h"

namespace corvane::analysis {
namespace {

constexpr std::size_t kAlignment = 64;

// FFTW's planner (and plan destruction) is not thread-safe; executing a plan is.
std::mutex& PlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

float* AllocateAligned(std::size_t floats) {
  std::size_t bytes = floats * sizeof(float);
  bytes = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  void* memory = std::aligned_alloc(kAlignment, bytes);
  if (memory != nullptr) std::memset(memory, 0, bytes);
  return static_cast<float*>(memory);
}

}  // namespace

// The forward plan works in place on the padded buffer. The inverse reads a copy of the spectrum:
// FFTW's in-place complex-to-real plans allocate a buffer on every execution, which the audio
// thread must not do, while its out-of-place ones (free to overwrite their input) need none.
// FFTW_ESTIMATE uses no measurements and no wisdom, so the same size always gets the same plans and
// the same results.
struct FastFourierTransformImpl::Setup {
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
  float* spectrum = nullptr;  // size() + 2 floats, the inverse's input

  ~Setup() { std::free(spectrum); }
};

FastFourierTransformImpl::FastFourierTransformImpl(std::uint32_t order)
    : order_(order), size_(order <= kMaximumOrder ? 1u << order : 0u), halfSize_(size_ / 2) {
  buffer_ = AllocateAligned(static_cast<std::size_t>(size_) + 2);
  if (order > kMaximumOrder) {
    CORVANE_LOG(ERROR, log::Analysis) << "Failed to initialize the FFT as the order " << order
                                      << " is above the maximum order of " << kMaximumOrder << ".";
    return;
  }
  if (size_ < kMinimumSize) {
    CORVANE_LOG(ERROR, log::Analysis)
        << "Failed to initialize pffft as the actual window size " << size_
        << " is less than the minimum size of " << kMinimumSize << ".";
    return;
  }
  auto setup = std::make_unique<Setup>();
  setup->spectrum = AllocateAligned(static_cast<std::size_t>(size_) + 2);
  if (buffer_ == nullptr || setup->spectrum == nullptr) {
    CORVANE_LOG(ERROR, log::Analysis) << "Failed to initialize the FFT of size " << size_ << ".";
    return;
  }
  {
    std::lock_guard<std::mutex> lock(PlannerMutex());
    auto* spectrum = reinterpret_cast<fftwf_complex*>(buffer_);
    const int n = static_cast<int>(size_);
    setup->forward = fftwf_plan_dft_r2c_1d(n, buffer_, spectrum, FFTW_ESTIMATE);
    setup->inverse = fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex*>(setup->spectrum),
                                           buffer_, FFTW_ESTIMATE);
  }
  // Planning with FFTW_ESTIMATE does not touch the arrays, but keep the promise of zeros.
  std::memset(buffer_, 0, (static_cast<std::size_t>(size_) + 2) * sizeof(float));
  if (setup->forward == nullptr || setup->inverse == nullptr) {
    CORVANE_LOG(ERROR, log::Analysis) << "Failed to initialize the FFT of size " << size_ << ".";
    std::lock_guard<std::mutex> lock(PlannerMutex());
    if (setup->forward != nullptr) fftwf_destroy_plan(setup->forward);
    if (setup->inverse != nullptr) fftwf_destroy_plan(setup->inverse);
    return;
  }
  setup_ = std::move(setup);
}

FastFourierTransformImpl::~FastFourierTransformImpl() {
  if (setup_ != nullptr) {
    std::lock_guard<std::mutex> lock(PlannerMutex());
    fftwf_destroy_plan(setup_->forward);
    fftwf_destroy_plan(setup_->inverse);
  }
  std::free(buffer_);
}

bool FastFourierTransformImpl::Forward() {
  if (setup_ == nullptr) {
    std::memset(buffer_, 0, static_cast<std::size_t>(size_) * sizeof(float));
    return false;
  }
  fftwf_execute(setup_->forward);
  // FFTW leaves X(0) … X(N/2) as N/2 + 1 complex pairs; Im X(0) is 0, so the Nyquist value takes
  // its place.
  buffer_[1] = buffer_[size_];
  return true;
}

bool FastFourierTransformImpl::Inverse() {
  if (setup_ == nullptr) {
    std::memset(buffer_, 0, static_cast<std::size_t>(size_) * sizeof(float));
    return false;
  }
  float* spectrum = setup_->spectrum;
  std::memcpy(spectrum, buffer_, static_cast<std::size_t>(size_) * sizeof(float));
  spectrum[size_] = buffer_[1];
  spectrum[size_ + 1] = 0.0f;
  spectrum[1] = 0.0f;
  fftwf_execute(setup_->inverse);
  return true;
}

bool FastFourierTransformImpl::Forward(const float* input, float* output) {
  std::memmove(buffer_, input, static_cast<std::size_t>(size_) * sizeof(float));
  const bool done = Forward();
  std::memmove(output, buffer_, static_cast<std::size_t>(size_) * sizeof(float));
  return done;
}

bool FastFourierTransformImpl::Inverse(const float* input, float* output) {
  std::memmove(buffer_, input, static_cast<std::size_t>(size_) * sizeof(float));
  const bool done = Inverse();
  std::memmove(output, buffer_, static_cast<std::size_t>(size_) * sizeof(float));
  return done;
}

}  // namespace corvane::analysis
