// The FFT wrapper against a double-precision DFT evaluated bin by bin, at every size the system
// uses (32 … 65,536 points), in the ordered real layout.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "corvane/analysis/fft_impl/fast_fourier_transform_impl.h"
#include "support/log_capture.h"

namespace corvane::analysis {
namespace {

const double kPi = std::acos(-1.0);

// X(k) = Σ x[n] e^(−2πikn/N) in double precision, the phase reduced exactly as an integer.
std::complex<double> Dft(const std::vector<float>& x, std::uint64_t k) {
  const std::uint64_t n = x.size();
  std::complex<double> sum = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double angle = -2.0 * kPi * static_cast<double>((k * i) % n) / static_cast<double>(n);
    sum += static_cast<double>(x[i]) * std::complex<double>(std::cos(angle), std::sin(angle));
  }
  return sum;
}

// Re and Im of bin k read from the ordered layout (bins 0 and N/2 are real).
std::complex<double> Bin(const float* out, std::uint32_t n, std::uint32_t k) {
  if (k == 0) return {out[0], 0.0};
  if (k == n / 2) return {out[1], 0.0};
  return {out[2 * k], out[2 * k + 1]};
}

std::vector<float> RandomSignal(std::uint32_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = uniform(random);
  return x;
}

// Bins checked at a size: all of them up to 2,048 points, else 160 spread over the spectrum.
std::vector<std::uint32_t> BinsToCheck(std::uint32_t n) {
  std::vector<std::uint32_t> bins;
  if (n <= 2048) {
    for (std::uint32_t k = 0; k <= n / 2; ++k) bins.push_back(k);
    return bins;
  }
  for (std::uint32_t k = 0; k < 32; ++k) bins.push_back(k);
  for (std::uint32_t k = n / 2 - 31; k <= n / 2; ++k) bins.push_back(k);
  std::mt19937 random(n);
  std::uniform_int_distribution<std::uint32_t> any(32, n / 2 - 32);
  for (int i = 0; i < 96; ++i) bins.push_back(any(random));
  return bins;
}

class FftSizes : public ::testing::TestWithParam<std::uint32_t> {};

// Random input: every checked bin within 2e-6 × √N × log2 N of the double DFT (the error of a
// single-precision FFT grows with log2 N; |X(k)| is about √(N/3) for uniform noise).
TEST_P(FftSizes, ForwardMatchesDoubleDftInOrderedLayout) {
  const std::uint32_t order = GetParam();
  FastFourierTransformImpl fft(order);
  const std::uint32_t n = fft.size();
  ASSERT_EQ(n, 1u << order);
  ASSERT_EQ(fft.halfSize(), n / 2);
  ASSERT_TRUE(fft.hasSetup());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(fft.buffer()) % 64, 0u);

  const std::vector<float> x = RandomSignal(n, order);
  std::copy(x.begin(), x.end(), fft.buffer());
  ASSERT_TRUE(fft.Forward());
  const double tolerance = 2e-6 * std::sqrt(static_cast<double>(n)) * order;
  for (std::uint32_t k : BinsToCheck(n)) {
    SCOPED_TRACE(k);
    const std::complex<double> expected = Dft(x, k);
    const std::complex<double> actual = Bin(fft.buffer(), n, k);
    EXPECT_NEAR(actual.real(), expected.real(), tolerance);
    EXPECT_NEAR(actual.imag(), expected.imag(), tolerance);
  }
}

// DC, alternating ±1, a cosine and a sine at bin k: the exact values N, N, N/2 and −N/2 in their
// places and (near) zero elsewhere, within 1e-6 × N.
TEST_P(FftSizes, PureSignalsLandInTheirSlots) {
  const std::uint32_t order = GetParam();
  FastFourierTransformImpl fft(order);
  const std::uint32_t n = fft.size();
  const double tolerance = 1e-6 * n;
  const std::uint32_t k = n / 8 + 3;

  struct Case {
    const char* name;
    std::uint32_t slot;
    double value;
  };
  const Case cases[] = {
      {"dc", 0, static_cast<double>(n)},
      {"alternating", 1, static_cast<double>(n)},
      {"cosine", 2 * k, n / 2.0},
      {"sine", 2 * k + 1, -(n / 2.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    float* buffer = fft.buffer();
    for (std::uint32_t i = 0; i < n; ++i) {
      const double phase = 2.0 * kPi * static_cast<double>((std::uint64_t{k} * i) % n) / n;
      switch (c.slot == 0 ? 0 : c.slot == 1 ? 1 : c.slot % 2 == 0 ? 2 : 3) {
        case 0:
          buffer[i] = 1.0f;
          break;
        case 1:
          buffer[i] = i % 2 == 0 ? 1.0f : -1.0f;
          break;
        case 2:
          buffer[i] = static_cast<float>(std::cos(phase));
          break;
        default:
          buffer[i] = static_cast<float>(std::sin(phase));
          break;
      }
    }
    ASSERT_TRUE(fft.Forward());
    for (std::uint32_t i = 0; i < n; ++i) {
      const double expected = i == c.slot ? c.value : 0.0;
      if (std::abs(buffer[i] - expected) > tolerance) {
        ADD_FAILURE() << "slot " << i << " holds " << buffer[i] << ", expected " << expected;
        break;
      }
    }
  }
}

// Forward then inverse gives N × x within 1e-6 × N × log2 N; the copying forms give the same
// values as the in-place ones, also in place on one array.
TEST_P(FftSizes, RoundTripGivesNTimesInput) {
  const std::uint32_t order = GetParam();
  FastFourierTransformImpl fft(order);
  const std::uint32_t n = fft.size();
  const std::vector<float> x = RandomSignal(n, 100 + order);
  std::vector<float> spectrum(n);
  ASSERT_TRUE(fft.Forward(x.data(), spectrum.data()));
  std::vector<float> back = spectrum;
  ASSERT_TRUE(fft.Inverse(back.data(), back.data()));
  const double tolerance = 1e-6 * n * order;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (std::abs(back[i] - static_cast<double>(n) * x[i]) > tolerance) {
      ADD_FAILURE() << "sample " << i << ": " << back[i] << " vs " << n * x[i];
      break;
    }
  }
  std::copy(x.begin(), x.end(), fft.buffer());
  ASSERT_TRUE(fft.Forward());
  EXPECT_TRUE(std::equal(spectrum.begin(), spectrum.end(), fft.buffer()));
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, FftSizes, ::testing::Range(5u, 17u));

TEST(FastFourierTransformImpl, RefusesSizesBelowThirtyTwoWithZeroSpectra) {
  for (std::uint32_t order : {0u, 3u, 4u}) {
    SCOPED_TRACE(order);
    test::LogCapture capture;
    FastFourierTransformImpl fft(order);
    const std::uint32_t n = 1u << order;
    EXPECT_FALSE(fft.hasSetup());
    EXPECT_EQ(fft.size(), n);
    EXPECT_EQ(
        capture.Texts(google::GLOG_ERROR, "Analysis"),
        std::vector<std::string>{"Failed to initialize pffft as the actual window size " +
                                 std::to_string(n) + " is less than the minimum size of 32."});
    std::fill(fft.buffer(), fft.buffer() + n, 1.0f);
    EXPECT_FALSE(fft.Forward());
    EXPECT_EQ(std::count(fft.buffer(), fft.buffer() + n, 0.0f), static_cast<long>(n));
    std::fill(fft.buffer(), fft.buffer() + n, 1.0f);
    EXPECT_FALSE(fft.Inverse());
    EXPECT_EQ(std::count(fft.buffer(), fft.buffer() + n, 0.0f), static_cast<long>(n));
  }
  test::LogCapture capture;
  FastFourierTransformImpl smallest(5);
  EXPECT_TRUE(smallest.hasSetup());
  EXPECT_EQ(capture.Count(google::GLOG_ERROR, "Analysis"), 0);
}

TEST(FastFourierTransformImpl, RefusesOrdersTooLargeToAllocate) {
  test::LogCapture capture;
  FastFourierTransformImpl fft(40);
  EXPECT_FALSE(fft.hasSetup());
  EXPECT_EQ(fft.size(), 0u);
  EXPECT_FALSE(fft.Forward());
  EXPECT_EQ(capture.Count(google::GLOG_ERROR, "Analysis"), 1);
}

// Transforms made and dropped on several threads at once (the planner is shared) give the same
// spectrum as one made alone.
TEST(FastFourierTransformImpl, ThreadsPlanConcurrentlyWithIdenticalResults) {
  const std::vector<float> x = RandomSignal(4096, 7);
  FastFourierTransformImpl alone(12);
  std::vector<float> expected(4096);
  alone.Forward(x.data(), expected.data());

  std::vector<int> mismatches(6, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        FastFourierTransformImpl fft(10 + round % 3);
        FastFourierTransformImpl same(12);
        std::vector<float> out(4096);
        same.Forward(x.data(), out.data());
        if (out != expected) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace corvane::analysis
