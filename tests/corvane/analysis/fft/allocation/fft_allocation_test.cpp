// The time stretch runs transforms on the audio thread: executing one must not allocate.
// This binary counts every operator new of the process.
#include <gtest/gtest.h>

#include <vector>

#include "corvane/analysis/fft_impl/fast_fourier_transform_impl.h"
#include "support/allocation_counter.h"

namespace corvane::analysis {
namespace {

TEST(FastFourierTransformImplAllocation, ForwardAndInverseAllocateNothing) {
  FastFourierTransformImpl fft(13);
  std::vector<float> signal(fft.size(), 0.25f);
  std::vector<float> spectrum(fft.size());

  const long counted = test::AllocationCount();
  std::vector<float>(3).swap(signal);
  ASSERT_GT(test::AllocationCount(), counted);
  signal.assign(fft.size(), 0.25f);

  const long before = test::AllocationCount();
  for (int i = 0; i < 50; ++i) {
    fft.Forward(signal.data(), spectrum.data());
    fft.Inverse(spectrum.data(), spectrum.data());
    fft.Forward();
    fft.Inverse();
  }
  EXPECT_EQ(test::AllocationCount() - before, 0);
}

}  // namespace
}  // namespace corvane::analysis
