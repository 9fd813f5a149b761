// The phase vocoder's configurations, tables and memory block, checked against double-precision
// models of the formulas.
#include "corvane/audio/signal/phase_vocoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "corvane/audio/sampler/vorn_audio_source.h"

namespace corvane::audio {
namespace {

// The frame size and hop expected for an output rate. Tests that configure the vocoder directly
// leave the rate at 0 and use the other two.
struct RateCase {
  double rate;
  std::uint32_t size;
  std::uint32_t hop;
};

// The size doubles at 64000 and again at 128000 Hz, then stays at 16384; the hop is a sixteenth of
// it throughout. The rate loses its fraction before it is compared, so 63999.9 counts as 63999 and
// still gets 4096.
TEST(PhaseVocoder, ConfigurationFollowsTheOutputRateTakenAsAnInteger) {
  for (const RateCase& c :
       {RateCase{8000.0, 4096, 256}, RateCase{44100.0, 4096, 256}, RateCase{48000.0, 4096, 256},
        RateCase{63999.9, 4096, 256}, RateCase{64000.0, 8192, 512}, RateCase{96000.0, 8192, 512},
        RateCase{127999.5, 8192, 512}, RateCase{128000.0, 16384, 1024},
        RateCase{192000.0, 16384, 1024}, RateCase{384000.0, 16384, 1024}}) {
    const VornAudioSource::Configuration configuration = VornAudioSource::ConfigurationFor(c.rate);
    EXPECT_EQ(configuration.size, c.size) << c.rate;
    EXPECT_EQ(configuration.hop, c.hop) << c.rate;
    VornAudioSource source;
    source.Prepare(512, c.rate);
    EXPECT_EQ(source.GetFrameSize(), c.size) << c.rate;
    EXPECT_EQ(source.GetHop(), c.hop) << c.rate;
    EXPECT_EQ(source.GetVocoder().GetBins(), c.size / 2) << c.rate;
  }
}

// The constructor alone gives a complete configuration, so size, hop and window can be read
// without a call to Configure.
TEST(PhaseVocoder, StartsAtTheSmallestConfiguration) {
  const PhaseVocoder vocoder;
  EXPECT_EQ(vocoder.GetSize(), 4096u);
  EXPECT_EQ(vocoder.GetHop(), 256u);
  EXPECT_TRUE(vocoder.IsFirstHop());
  EXPECT_EQ(vocoder.GetWindow()[0], 0.0f);
  EXPECT_EQ(vocoder.GetWindow()[2048], 1.0f);
}

TEST(PhaseVocoder, RefusesSizesOutOfRange) {
  PhaseVocoder vocoder;
  // 3000 is below the smallest size and no power of two, and 32768 is above the largest size,
  // 16384. Of the hops, 0 is refused and so is 2049, one more than half the frame.
  EXPECT_FALSE(vocoder.Configure(3000, 256));
  EXPECT_FALSE(vocoder.Configure(32768, 1024));
  EXPECT_FALSE(vocoder.Configure(4096, 0));
  EXPECT_FALSE(vocoder.Configure(4096, 2048 + 1));
  // A refused call leaves the earlier configuration in place.
  EXPECT_EQ(vocoder.GetSize(), 4096u);
  EXPECT_TRUE(vocoder.Configure(8192, 512));
  EXPECT_EQ(vocoder.GetSize(), 8192u);
}

TEST(PhaseVocoder, WindowAndFadeWeightsMatchTheirFormulas) {
  const double pi = std::acos(-1.0);
  for (const RateCase& c :
       {RateCase{0, 4096, 256}, RateCase{0, 8192, 512}, RateCase{0, 16384, 1024}}) {
    PhaseVocoder vocoder;
    ASSERT_TRUE(vocoder.Configure(c.size, c.hop));
    const float* w = vocoder.GetWindow();
    const std::uint32_t half = c.size / 2;
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_EQ(w[half], 1.0f);
    for (std::uint32_t i = 0; i < c.size; ++i) {
      // The cast has to come before the subtraction: i and half are unsigned, so i − half would
      // wrap round in the first half of the window. The model is 0 at the first sample and 1 at
      // half, but does not come back to 0 on the last sample, since its period is the full size.
      const double model = 0.5 + 0.5 * std::cos(pi * (static_cast<double>(i) - half) / half);
      ASSERT_NEAR(w[i], model, 2e-7) << c.size << " " << i;
    }
    for (std::uint32_t i = 0; i < c.hop; ++i) {
      // Over the hop before the middle, a cosine rising from 0 is divided by the window at that
      // place; over the hop after it, one falling from 1. The divisor stays well away from 0: with
      // size 4096 and hop 256 its smallest value is 0.5 + 0.5 × cos(π/8) = 0.962.
      const double in =
          (0.5 + 0.5 * std::cos(pi * (i + static_cast<double>(c.hop)) / c.hop)) /
          (0.5 + 0.5 * std::cos(pi * (static_cast<double>(half - c.hop + i) - half) / half));
      const double out = (0.5 + 0.5 * std::cos(pi * i / c.hop)) /
                         (0.5 + 0.5 * std::cos(pi * static_cast<double>(i) / half));
      ASSERT_NEAR(vocoder.GetFadeIn()[i], in, 1e-6) << c.size << " " << i;
      ASSERT_NEAR(vocoder.GetFadeOut()[i], out, 1e-6) << c.size << " " << i;
    }
    // The crossfade's two raised cosines, the window divided out again, sum to one.
    for (std::uint32_t i = 0; i < c.hop; ++i) {
      const double sum =
          vocoder.GetFadeIn()[i] * w[half - c.hop + i] + vocoder.GetFadeOut()[i] * w[half + i];
      ASSERT_NEAR(sum, 1.0, 1e-6) << i;
    }
  }
}

// A bin's place in the table is log2(bin) − 2, so bin 4 is entry 0, bin 8 entry 1 and bin 64 entry
// 4. Bin 100 lies at 4.644 and gets 0.349 × 0.356 + 0.519 × 0.644 = 0.458. Bins below 4 would have
// a negative place and are 0.
TEST(PhaseVocoder, SmoothingCoefficientsInterpolateThePerOctaveTable) {
  PhaseVocoder vocoder;
  // The largest size is needed for the spot at bin 8191, the last of its 8192 bins.
  ASSERT_TRUE(vocoder.Configure(16384, 1024));
  const float* b = vocoder.GetCoefficients();
  struct Spot {
    int bin;
    double value;
  };
  // Octave boundaries take the table's values; between them the log2 position interpolates.
  const double o6 = std::log2(6.0) - 2.0;
  const double o100 = std::log2(100.0) - 2.0 - 4.0;
  const double o8191 = std::log2(8191.0) - 2.0 - 10.0;
  for (const Spot& s :
       {Spot{0, 0.0}, Spot{1, 0.0}, Spot{2, 0.0}, Spot{3, 0.0}, Spot{4, 0.0}, Spot{6, -0.316 * o6},
        Spot{8, -0.316}, Spot{16, -0.5}, Spot{32, 0.059}, Spot{64, 0.349},
        Spot{100, 0.349 * (1 - o100) + 0.519 * o100}, Spot{128, 0.519}, Spot{256, 0.665},
        Spot{512, 0.778}, Spot{1024, 0.803}, Spot{2048, 0.811}, Spot{4096, 0.811},
        Spot{8191, 0.811 * (1 - o8191) + 0.811 * o8191}}) {
    EXPECT_NEAR(b[s.bin], s.value, 2e-6) << s.bin;
  }
}

TEST(PhaseVocoder, OneAlignedBlockSizedForTheLargestConfiguration) {
  const PhaseVocoder vocoder;
  const auto* block = static_cast<const unsigned char*>(vocoder.GetBlock());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
  // Room for N = 16,384 whatever the configuration: the window, the bins, the regions, the two
  // channels' spectra side by side (2N + 4) and each channel's frame and tail.
  const std::size_t expected[PhaseVocoder::kArrays] = {
      16384 * 4, 1024 * 4,  1024 * 4,
      8192 * 4,  8192 * 4,  8192 * 4,
      8192 * 4,  8192 * 4,  4097 * sizeof(PhaseVocoder::PeakRegion),
      32772 * 4, 16386 * 4, 16386 * 4,
      16384 * 4, 16384 * 4};
  const unsigned char* end = block;
  for (int i = 0; i < PhaseVocoder::kArrays; ++i) {
    const auto* start = static_cast<const unsigned char*>(vocoder.GetArray(i));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(start) % 64, 0u) << i;
    EXPECT_EQ(vocoder.GetArrayBytes(i), expected[i]) << i;
    // The first array has none before it. For the others, start − end is the gap to the array
    // before, so they must lie in index order with at least 64 bytes between them, even where
    // alignment alone needs none: the window's 65536 bytes already end on a multiple of 64.
    if (i > 0) {
      EXPECT_GE(start - end, 64) << i;
    }
    end = start + vocoder.GetArrayBytes(i);
  }
  EXPECT_LE(end, block + vocoder.GetBlockBytes());
  // Re-configuring keeps the block.
  PhaseVocoder other;
  const void* before = other.GetBlock();
  // Once to the largest size and back to the smallest: the block has room for both from the start,
  // so neither call may replace it.
  ASSERT_TRUE(other.Configure(16384, 1024));
  ASSERT_TRUE(other.Configure(4096, 256));
  EXPECT_EQ(other.GetBlock(), before);
}

// A steady tone in both channels gives one region around its peak; a flat spectrum with no valley
// deep enough gives one region from bin 0 to bins − 2 around the highest peak.
TEST(PhaseVocoder, PeakRegions) {
  PhaseVocoder vocoder;
  ASSERT_TRUE(vocoder.Configure(4096, 256));
  std::vector<float> left(4096);
  std::vector<float> right(4096);
  std::vector<float> outLeft(256);
  std::vector<float> outRight(256);
  const float* window[2] = {left.data(), right.data()};
  float* output[2] = {outLeft.data(), outRight.data()};
  const double pi = std::acos(-1.0);
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = right[i] = static_cast<float>(0.5 * std::sin(2 * pi * 100.25 * i / 4096.0));
  }
  vocoder.ProcessHop(window, output, 1.0, 256, 1.0);
  EXPECT_FALSE(vocoder.IsFirstHop());
  ASSERT_GE(vocoder.GetRegionCount(), 1);
  int strongest = -1;
  for (int r = 0; r < vocoder.GetRegionCount(); ++r) {
    const PhaseVocoder::PeakRegion& region = vocoder.GetRegions()[r];
    EXPECT_LT(region.firstBin, region.peakBin);
    // Region r ends where entry r + 1 begins. This also holds for the last region, because one
    // more entry follows it that carries the end, here 2047, one past the last bin covered.
    EXPECT_LT(region.peakBin, vocoder.GetRegions()[r + 1].firstBin);
    // The tone lies at 100.25, between two bins, so either neighbour is accepted as the peak.
    if (region.peakBin == 100 || region.peakBin == 101) strongest = r;
  }
  ASSERT_GE(strongest, 0);
  EXPECT_NEAR(vocoder.GetRegions()[strongest].peakPosition, 100.25, 0.3);
  EXPECT_EQ(vocoder.GetRegions()[vocoder.GetRegionCount()].firstBin, 2047);

  // A narrow Gaussian pulse at the centre: a spectrum falling from its first bin, no valley.
  for (std::size_t i = 0; i < left.size(); ++i) {
    const double t = static_cast<double>(i) - 2048.0;
    left[i] = right[i] = static_cast<float>(std::exp(-t * t / 2.0));
  }
  // Without the reset the pulse would be taken as the hop that follows the tone and not as a first
  // hop.
  vocoder.Reset();
  vocoder.ProcessHop(window, output, 1.0, 256, 1.0);
  ASSERT_EQ(vocoder.GetRegionCount(), 1);
  EXPECT_EQ(vocoder.GetRegions()[0].firstBin, 0);
  EXPECT_EQ(vocoder.GetRegions()[1].firstBin, 2047);
}

// At speed 0 the analysis hop is 0: a region whose peak moves to the top bin or past it cannot be
// placed (it would divide by the hop) and is dropped; lower ones still sound.
TEST(PhaseVocoder, StandingStillDropsRegionsMovedPastTheTopBin) {
  PhaseVocoder vocoder;
  ASSERT_TRUE(vocoder.Configure(4096, 256));
  std::vector<float> left(4096);
  std::vector<float> right(4096);
  std::vector<float> outLeft(256);
  std::vector<float> outRight(256);
  const float* window[2] = {left.data(), right.data()};
  float* output[2] = {outLeft.data(), outRight.data()};
  const double pi = std::acos(-1.0);
  // The last argument of ProcessHop, 2.0, doubles the bins: 1500 goes to 3000 and 1024 to exactly
  // 2048, the first bin past the top one, 2047, while 700 goes to 1400 and remains. The middle
  // value tests the edge itself.
  for (double bin : {1500.0, 1024.0, 700.0}) {
    for (std::size_t i = 0; i < left.size(); ++i) {
      left[i] = right[i] = static_cast<float>(0.5 * std::sin(2 * pi * bin * i / 4096.0));
    }
    vocoder.Reset();
    double level = 0.0;
    for (int hop = 0; hop < 8; ++hop) {
      vocoder.ProcessHop(window, output, 0.0, 0, 2.0);
      for (std::size_t i = 0; i < 256; ++i) {
        ASSERT_TRUE(std::isfinite(outLeft[i]) && std::isfinite(outRight[i])) << bin;
        // The first hop after a reset is checked for finite samples but does not count towards the
        // level.
        if (hop > 0) level = std::max(level, static_cast<double>(std::fabs(outLeft[i])));
      }
    }
    if (bin >= 1024.0) {
      EXPECT_LT(level, 1e-3) << bin;  // 2 × bin ≥ 2048: above the top
    } else {
      EXPECT_GT(level, 0.1) << bin;
    }
  }
}

}  // namespace
}  // namespace corvane::audio
