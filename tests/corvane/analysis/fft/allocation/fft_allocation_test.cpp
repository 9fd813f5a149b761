// The time stretch runs transforms on the audio thread: executing one must not allocate, free or
// lock, in FFTW's own C code as much as in the wrapper.
#include <gtest/gtest.h>

#include <vector>

#include "corvane/analysis/fft_impl/fast_fourier_transform_impl.h"
#include "support/realtime_scope.h"

namespace corvane::analysis {
namespace {

// Every size in use: FFTW picks its algorithm by size, and some of its algorithms would allocate
// their work buffers on each execution.
TEST(FastFourierTransformImplAllocation, ForwardAndInverseAllocateNothingAtEverySize) {
  for (std::uint32_t order = 5; order <= 16; ++order) {
    SCOPED_TRACE(order);
    FastFourierTransformImpl fft(order);
    ASSERT_TRUE(fft.hasSetup());
    std::vector<float> signal(fft.size(), 0.25f);
    std::vector<float> spectrum(fft.size());

    test::RealtimeScope scope;
    for (int i = 0; i < 10; ++i) {
      fft.Forward(signal.data(), spectrum.data());
      fft.Inverse(spectrum.data(), spectrum.data());
      fft.Forward();
      fft.Inverse();
    }
    EXPECT_EQ(scope.Allocations(), 0u);
    EXPECT_EQ(scope.Frees(), 0u);
    EXPECT_EQ(scope.Locks(), 0u);
  }
}

}  // namespace
}  // namespace corvane::analysis
