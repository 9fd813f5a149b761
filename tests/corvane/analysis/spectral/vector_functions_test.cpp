// The vector functions against plain scalar loops, bit for bit, for lengths around the 16-float
// step, unaligned arrays, in place and with overlapping output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "corvane/analysis/vector_functions.h"
#include "support/log_capture.h"

namespace corvane::analysis {
namespace {

// 0.7 has no exact float form, so a function that rounds in another order than its scalar twin is
// likely to show a different last bit.
constexpr float kX = 0.7f;

// Pairs a vector function with the one-element formula it must reproduce. Functions with an extra
// scalar argument are wrapped in lambdas that fix it at kX, so a single test loop serves them all.
struct Binary {
  const char* name;
  std::function<void(const float*, const float*, float*, std::size_t)> function;
  std::function<float(float, float)> scalar;
};

struct Unary {
  const char* name;
  std::function<void(const float*, float*, std::size_t)> function;
  std::function<float(float)> scalar;
};

const Binary kBinary[] = {
    {"add", vector_add, [](float a, float b) { return a + b; }},
    {"subtract", vector_subtract, [](float a, float b) { return a - b; }},
    {"multiply", vector_multiply, [](float a, float b) { return a * b; }},
    {"magnitude_squared", vector_magnitude_squared,
     [](float re, float im) { return im * im + re * re; }},
    {"multiply_add",
     [](const float* a, const float* b, float* o, std::size_t n) {
       vector_multiply_add(a, b, o, kX, n);
     },
     [](float a, float b) { return kX * a + b; }},
};

// The scalar forms pin down details that matter bit for bit. Division multiplies by the reciprocal
// 1 / kX, which can differ from a / kX in the last bit. std::max(kX, a) returns its first argument
// when the comparison is false, so a NaN input gives 0.7 instead of NaN.
const Unary kUnary[] = {
    {"square", vector_square, [](float a) { return a * a; }},
    {"scale", [](const float* a, float* o, std::size_t n) { vector_scale(a, o, kX, n); },
     [](float a) { return kX * a; }},
    {"divide", [](const float* a, float* o, std::size_t n) { vector_divide(a, o, kX, n); },
     [](float a) { return (1.0f / kX) * a; }},
    {"add_scalar", [](const float* a, float* o, std::size_t n) { vector_add_scalar(a, o, kX, n); },
     [](float a) { return kX + a; }},
    {"max_scalar", [](const float* a, float* o, std::size_t n) { vector_max_scalar(a, o, kX, n); },
     [](float a) { return std::max(kX, a); }},
};

// Covers no elements, fewer than one step of 16, exact multiples, and one more or one less. 257 is
// sixteen steps plus one left over.
const std::size_t kLengths[] = {0, 1, 3, 15, 16, 17, 31, 32, 33, 100, 257};

std::vector<float> Values(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-3.0f, 3.0f);
  std::vector<float> v(count);
  for (float& x : v) x = uniform(random);
  // The guard keeps index 5 in range. The tests ask for n + 1 values and skip the first, so
  // lengths from 15 up meet a NaN, a negative zero and an infinity.
  if (count > 5) {
    v[2] = std::numeric_limits<float>::quiet_NaN();
    v[4] = -0.0f;
    v[5] = std::numeric_limits<float>::infinity();
  }
  return v;
}

// Comparing bytes lets equal NaNs match, which == would refuse, and tells -0 from +0, which ==
// would not. The check for n = 0 keeps memcmp from getting the null pointer an empty vector may
// return.
bool SameBits(const float* a, const float* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(float)) == 0;
}

TEST(VectorFunctions, BinaryFunctionsMatchScalarLoops) {
  for (const Binary& f : kBinary) {
    for (std::size_t n : kLengths) {
      SCOPED_TRACE(std::string(f.name) + " n=" + std::to_string(n));
      // One element of offset makes the arrays unaligned for SIMD.
      const std::vector<float> a = Values(n + 1, 1), b = Values(n + 1, 2);
      std::vector<float> expected(n);
      for (std::size_t i = 0; i < n; ++i) expected[i] = f.scalar(a[i + 1], b[i + 1]);

      // Place 0 lies just before the output range, so its 99 shows any write ahead of the range.
      std::vector<float> out(n + 1, 99.0f);
      f.function(a.data() + 1, b.data() + 1, out.data() + 1, n);
      EXPECT_TRUE(SameBits(out.data() + 1, expected.data(), n));
      EXPECT_EQ(out[0], 99.0f);

      std::vector<float> inPlace = a;
      f.function(inPlace.data() + 1, b.data() + 1, inPlace.data() + 1, n);
      EXPECT_TRUE(SameBits(inPlace.data() + 1, expected.data(), n));
      // The second run overwrites the second operand instead of the first, as either may share its
      // memory with the output.
      inPlace = b;
      f.function(a.data() + 1, inPlace.data() + 1, inPlace.data() + 1, n);
      EXPECT_TRUE(SameBits(inPlace.data() + 1, expected.data(), n));

      // Output one element behind the input: each element reads its input before it is
      // overwritten only when worked in order, as the scalar loop does.
      std::vector<float> shifted = a;
      std::vector<float> shiftedExpected = a;
      for (std::size_t i = 0; i < n; ++i)
        shiftedExpected[i] = f.scalar(shiftedExpected[i + 1], b[i + 1]);
      f.function(shifted.data() + 1, b.data() + 1, shifted.data(), n);
      // n + 1 elements are compared so that the last one, which is read but never written, is
      // checked too.
      EXPECT_TRUE(SameBits(shifted.data(), shiftedExpected.data(), n + 1));
    }
  }
}

TEST(VectorFunctions, UnaryFunctionsMatchScalarLoops) {
  for (const Unary& f : kUnary) {
    for (std::size_t n : kLengths) {
      SCOPED_TRACE(std::string(f.name) + " n=" + std::to_string(n));
      const std::vector<float> a = Values(n + 1, 3);
      std::vector<float> expected(n);
      for (std::size_t i = 0; i < n; ++i) expected[i] = f.scalar(a[i + 1]);

      std::vector<float> out(n + 1, 99.0f);
      f.function(a.data() + 1, out.data() + 1, n);
      EXPECT_TRUE(SameBits(out.data() + 1, expected.data(), n));
      EXPECT_EQ(out[0], 99.0f);

      std::vector<float> inPlace = a;
      f.function(inPlace.data() + 1, inPlace.data() + 1, n);
      EXPECT_TRUE(SameBits(inPlace.data() + 1, expected.data(), n));

      // Output one element ahead of the input: worked from the front, element i + 1 is read
      // after element i was written over it.
      std::vector<float> shifted = a;
      shifted.push_back(0.0f);
      std::vector<float> shiftedExpected = shifted;
      // Each result becomes the next input. Squaring with n = 3 turns the first value x into x,
      // x², x⁴, x⁸, while a function that loads several inputs before storing would square the old
      // values instead. Implementations therefore have to notice this overlap and give the
      // one-by-one result.
      for (std::size_t i = 0; i < n; ++i) shiftedExpected[i + 1] = f.scalar(shiftedExpected[i]);
      f.function(shifted.data(), shifted.data() + 1, n);
      EXPECT_TRUE(SameBits(shifted.data(), shiftedExpected.data(), n + 1));
    }
  }
}

TEST(VectorFunctions, RmsSumsInIndexOrderAndLeavesTheSquares) {
  for (std::size_t n : kLengths) {
    // The expected formula would divide by zero here, so the empty case is checked by itself at
    // the end.
    if (n == 0) continue;
    SCOPED_TRACE(n);
    std::vector<float> a = Values(n, 4);
    // NaN never compares equal to itself, so non-finite values are replaced to keep the exact
    // comparison below meaningful.
    for (float& v : a) v = std::isfinite(v) ? v : 1.5f;
    float sum = 0.0f;
    // Float addition depends on its order, so summing in separate lanes and joining them later
    // could give another result.
    for (float v : a) sum += v * v;
    std::vector<float> scratch(n);
    EXPECT_EQ(vector_rms(a.data(), scratch.data(), n), std::sqrt(sum / static_cast<float>(n)));
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(scratch[i], a[i] * a[i]);
  }
  std::vector<float> zeros(20, 0.0f), scratch(20, 1.0f);
  EXPECT_EQ(vector_rms(zeros.data(), scratch.data(), 20), 0.0f);
  // An empty input must return 0 instead of the NaN that 0 / 0 would give.
  EXPECT_EQ(vector_rms(zeros.data(), scratch.data(), 0), 0.0f);
}

TEST(VectorFunctions, Log1pWorksInPlaceAndReportsValuesAtOrBelowMinusOneOnce) {
  std::vector<float> a{0.0f, 1.0f, 1e-8f, 9.0f};
  {
    test::LogCapture capture;
    vector_log1p(a.data(), a.size());
    // 1e-8 is the telling value: 1 + 1e-8 rounds to 1 in float, so a plain log(1 + x) would give
    // 0.
    EXPECT_EQ(a, (std::vector<float>{0.0f, std::log1p(1.0f), std::log1p(1e-8f), std::log1p(9.0f)}));
    EXPECT_EQ(capture.Count(google::GLOG_ERROR, "Analysis"), 0);
  }
  std::vector<float> bad{-1.0f, 0.5f, -2.0f};
  test::LogCapture capture;
  // Bad values don't stop the work: -1 becomes minus infinity, -2 becomes NaN, and 0.5 between
  // them is still converted. Two bad values give one log line.
  vector_log1p(bad.data(), bad.size());
  EXPECT_EQ(bad[0], -std::numeric_limits<float>::infinity());
  EXPECT_EQ(bad[1], std::log1p(0.5f));
  EXPECT_TRUE(std::isnan(bad[2]));
  EXPECT_EQ(capture.Texts(google::GLOG_ERROR, "Analysis"),
            std::vector<std::string>{
                "Invalid input found in vector_log1p() with one or more values < -1.0f"});
}

TEST(VectorFunctions, LinspaceAccumulatesItsStep) {
  std::vector<float> out(5, -1.0f);
  // Four steps lie between five points, and the step of 0.25 is exact in float, so this case hits
  // its end exactly.
  vector_linspace(out.data(), 1.0f, 2.0f, 5);
  EXPECT_EQ(out, (std::vector<float>{1.0f, 1.25f, 1.5f, 1.75f, 2.0f}));

  std::vector<float> tenth(11);
  vector_linspace(tenth.data(), 0.0f, 1.0f, 11);
  // 0.1 is inexact, so repeated addition drifts away from i × step. The test fixes the accumulated
  // values, which means the last point need not be exactly 1.
  float accumulated = 0.0f;
  const float step = 1.0f / 10.0f;
  for (std::size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(tenth[i], accumulated) << i;
    accumulated += step;
  }

  std::vector<float> same(4, 0.0f);
  vector_linspace(same.data(), 3.5f, 3.5f, 4);
  EXPECT_EQ(same, (std::vector<float>(4, 3.5f)));
  std::vector<float> one(1, 0.0f);
  // With one point there are no steps to divide the range by, and the result is the start value.
  vector_linspace(one.data(), 2.0f, 5.0f, 1);
  EXPECT_EQ(one[0], 2.0f);
}

}  // namespace
}  // namespace corvane::analysis
