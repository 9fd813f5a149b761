// The chromagram: its raised-cosine kernels against the numpy model, the bass and treble ranges,
// the length check, and the memory a long song's frame list takes.
#include "corvane/analysis/key/chromagram.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <sstream>

#include "corvane/analysis/key/key_analyser_params.h"
#include "key_test_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps its own heap, which mallinfo2 does not see (its interface header is not
// installed with GCC).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace corvane::analysis {
namespace {

constexpr std::uint32_t kOctaves = KeyAnalyserParams::kOctaves;
constexpr std::uint32_t kOffset = KeyAnalyserParams::kReferenceOffset;

// Bytes the heap holds for the program right now.
std::size_t HeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

TEST(Chromagram, StartsAtC1WithSeventyTwoSemitones) {
  const Chromagram chromagram(kOctaves, kOffset, 16384, 44100);
  EXPECT_NEAR(chromagram.baseFrequency(), 32.7032f, 1e-4f);
  EXPECT_EQ(chromagram.binCount(), 72u);
  EXPECT_EQ(chromagram.frameCount(), 0u);
}

TEST(Chromagram, KernelsMatchTheModelAndAddUpToTheirNoteFrequency) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t size;
  };
  const Case cases[] = {
      {3000, 1024}, {22050, 8192}, {44100, 16384}, {48000, 16384}, {96000, 32768}};
  corvane::test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const Chromagram chromagram(kOctaves, kOffset, c.size, c.rate);
    std::istringstream lines(
        test::RunForOutput(std::string("/usr/bin/python3 ") + CORVANE_KEY_ORACLE + " kernels " +
                               std::to_string(c.size) + " " + std::to_string(c.rate),
                           dir / "kernels.txt"));
    std::string line;
    std::uint32_t bins = 0;
    std::uint32_t nonEmpty = 0;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::uint32_t bin = 0;
      std::uint32_t start = 0;
      fields >> bin >> start;
      std::vector<double> expected;
      for (double weight; fields >> weight;) expected.push_back(weight);
      ASSERT_LT(bin, chromagram.binCount());
      SCOPED_TRACE(bin);
      EXPECT_EQ(chromagram.startIndex(bin), start);
      const std::vector<float>& kernel = chromagram.kernel(bin);
      ASSERT_EQ(kernel.size(), expected.size());
      const double note = 32.7032 * std::pow(2.0, bin / 12.0);
      double sum = 0.0;
      for (std::size_t k = 0; k < kernel.size(); ++k) {
        EXPECT_NEAR(kernel[k], expected[k], 1e-5 * note);
        sum += kernel[k];
      }
      if (!kernel.empty()) {
        EXPECT_NEAR(sum, note, 2e-5 * note);
        ++nonEmpty;
      }
      ++bins;
    }
    EXPECT_EQ(bins, 72u);
    // Only the narrowest kernels of the lowest notes may fall between two FFT bins.
    EXPECT_GE(nonEmpty, 60u);
  }
}

TEST(Chromagram, KernelsAreRaisedCosinesCentredOnTheirNote) {
  const Chromagram chromagram(kOctaves, kOffset, 16384, 44100);
  // A4 (bin 45): 440 Hz lies at FFT bin 163.47, the kernel is 0.0475705 × 163.47 = 7.78 bins wide.
  const std::vector<float>& kernel = chromagram.kernel(45);
  EXPECT_EQ(chromagram.startIndex(45), 160u);
  ASSERT_EQ(kernel.size(), 8u);
  double weighted = 0.0;
  double sum = 0.0;
  for (std::size_t k = 0; k < kernel.size(); ++k) {
    weighted += kernel[k] * (160.0 + k);
    sum += kernel[k];
  }
  EXPECT_NEAR(weighted / sum, 16384.0 * 440.0 / 44100.0, 0.05);
  EXPECT_NEAR(sum, 440.0, 1e-3);
}

TEST(Chromagram, BassAndTrebleRanges) {
  const Chromagram chromagram(kOctaves, kOffset, 16384, 44100);
  for (std::uint32_t bin = 0; bin < 72; ++bin) {
    SCOPED_TRACE(bin);
    EXPECT_EQ(chromagram.bassWeight()[bin], bin >= 15 && bin <= 28 ? 1.0f : 0.0f);  // D#2 .. E3
    EXPECT_EQ(chromagram.trebleWeight()[bin], bin >= 29 ? 1.0f : 0.0f);             // F3 .. B6
  }
}

TEST(Chromagram, FoldsEachRangeOntoPitchClassesAsTheMeanOverOctaves) {
  Chromagram chromagram(kOctaves, kOffset, 16384, 44100);
  EXPECT_TRUE(chromagram.GetChroma().empty());
  // Two spectra with a single line each: at A2 (bin 21, 110 Hz, bass) and at C#5 (bin 49, treble).
  std::vector<float> power(8193, 0.0f);
  const auto lineAt = [&](std::uint32_t bin, float energy) {
    std::fill(power.begin(), power.end(), 0.0f);
    const std::vector<float>& kernel = chromagram.kernel(bin);
    power[chromagram.startIndex(bin) + kernel.size() / 2] = energy;
    return kernel[kernel.size() / 2] * energy;
  };
  const float a2 = lineAt(21, 2.0f);
  ASSERT_TRUE(chromagram.AddEnergy(power.data(), power.size()));
  const float cSharp5 = lineAt(49, 3.0f);
  ASSERT_TRUE(chromagram.AddEnergy(power.data(), power.size()));
  EXPECT_EQ(chromagram.frameCount(), 2u);

  const std::vector<std::vector<float>> chroma = chromagram.GetChroma();
  ASSERT_EQ(chroma.size(), 2u);
  ASSERT_EQ(chroma[0].size(), 12u);
  ASSERT_EQ(chroma[1].size(), 12u);
  for (int p = 0; p < 12; ++p) {
    SCOPED_TRACE(p);
    EXPECT_FLOAT_EQ(chroma[0][p], p == 9 ? a2 / 6.0f : 0.0f);
    EXPECT_FLOAT_EQ(chroma[1][p], p == 1 ? cSharp5 / 6.0f : 0.0f);
  }
  EXPECT_EQ(chromagram.frameCount(), 1u);  // summed once, asked again with the same answer
  EXPECT_EQ(chromagram.GetChroma(), chroma);
}

TEST(Chromagram, DropsASpectrumTooShortForTheTopKernelWithAnError) {
  const std::string text =
      "[Analysis] The spectrum provided in Chromagram::AddEnergy isn't long enough.";
  // The top kernels reach past the last of the 513 bins of a 1024-point FFT up to 4037 Hz.
  struct Case {
    std::uint32_t rate;
    bool added;
  };
  const Case cases[] = {{3000, false}, {4037, false}, {4038, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    KeyAnalyserParams params(c.rate);
    ASSERT_EQ(params.fftSize, 1024u);
    corvane::test::LogCapture log;
    std::vector<float> power(params.fftSize / 2 + 1, 1.0f);
    EXPECT_EQ(params.chromagram.AddEnergy(power.data(), power.size()), c.added);
    EXPECT_EQ(params.chromagram.frameCount(), c.added ? 1u : 0u);
    EXPECT_EQ(log.Count(google::GLOG_ERROR, "Analysis"), c.added ? 0 : 1);
    if (!c.added) {
      EXPECT_TRUE(log.Contains(google::GLOG_ERROR, text));
    }
  }
  // A spectrum shorter than the lowest kernel's reach is dropped too, at every rate.
  KeyAnalyserParams params(44100);
  corvane::test::LogCapture log;
  std::vector<float> power(100, 1.0f);
  EXPECT_FALSE(params.chromagram.AddEnergy(power.data(), power.size()));
  EXPECT_TRUE(params.chromagram.GetChroma().empty());
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, text));
}

TEST(Chromagram, ThirtyMinutesOfFramesStayWithinAFewMegabytes) {
  // 30 minutes at 44.1 kHz with a hop of 4096: 19,380 spectra of 72 values, 5.6 MB of floats.
  const std::size_t spectra = 30 * 60 * 44100 / 4096 + 1;
  std::vector<float> power(8193);
  for (std::size_t k = 0; k < power.size(); ++k) power[k] = static_cast<float>(k % 7);
  const std::size_t before = HeapBytes();
  {
    Chromagram chromagram(kOctaves, kOffset, 16384, 44100);
    for (std::size_t i = 0; i < spectra; ++i) {
      ASSERT_TRUE(chromagram.AddEnergy(power.data(), power.size()));
    }
    const std::size_t held = HeapBytes() - before;
    const std::size_t payload = spectra * 72 * sizeof(float);
    EXPECT_GE(held, payload);
    EXPECT_LE(held, payload + 512 * 1024) << held;
    EXPECT_LE(held, std::size_t{6} << 20);
    EXPECT_EQ(chromagram.frameCount(), spectra);
    const std::vector<std::vector<float>> chroma = chromagram.GetChroma();
    ASSERT_EQ(chroma.size(), 2u);
    EXPECT_LE(HeapBytes() - before, std::size_t{64} << 10);  // summed: one frame is left
  }
}

}  // namespace
}  // namespace corvane::analysis
