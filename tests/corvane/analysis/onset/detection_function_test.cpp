// The detection functions against the numpy model (scipy's lfilter forwards and backwards, zero
// state at both ends, no padding), and their block timing.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "corvane/analysis/beatgrid/detection_function.h"
#include "onset_reference.h"
#include "support/temp_dir.h"

namespace corvane::analysis {
namespace {

constexpr std::size_t kBands = 24;

// Frames lie one after another, 24 floats each, so band b of frame f is at f * 24 + b. The same
// seed gives the same values on every run.
std::vector<float> RandomFrames(std::size_t frames, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  std::vector<float> values(frames * kBands);
  for (float& v : values) v = uniform(random);
  return values;
}

// Every output of every block and the flush, band by band.
std::vector<std::vector<float>> Outputs(DetectionFunction& function,
                                        const std::vector<float>& frames) {
  // Joining the blocks per band gives one continuous signal of two samples per frame, so callers
  // can ignore where the blocks were cut.
  std::vector<std::vector<float>> joined(kBands);
  auto append = [&](const std::vector<std::vector<float>>& outputs) {
    for (std::size_t b = 0; b < kBands; ++b)
      joined[b].insert(joined[b].end(), outputs[b].begin(), outputs[b].end());
  };
  for (std::size_t f = 0; f * kBands < frames.size(); ++f) {
    if (function.Push(frames.data() + f * kBands)) append(function.outputs());
  }
  // Without the flush the tail would be missing: 8000 frames deliver 2 * 6848 = 13696 samples in
  // blocks and the other 2304 here.
  append(function.Flush());
  return joined;
}

TEST(DetectionFunction, MatchesTheZeroPhaseModelWithinOneInAHundredThousand) {
  struct Case {
    const char* name;
    // A function pointer, so that each case makes its own filter and starts with a new
    // DetectionFunction.
    IirFilterCoefficients (*make)();
    std::size_t frames;
  };
  // The lengths cover two blocks plus a remainder (8000), a song that ends on the very push that
  // completes a block (3442), and one that comes out of the flush alone (500).
  const Case cases[] = {
      {"beat", MakeBeatDetectionFilter, 8000},
      {"tempo", MakeTempoDetectionFilter, 8000},
      {"tempo", MakeTempoDetectionFilter, 3442},
      {"beat", MakeBeatDetectionFilter, 500},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.frames));
    const std::vector<float> frames = RandomFrames(c.frames, static_cast<unsigned>(c.frames));
    onset_test::WriteFloats(dir / "frames.f32", frames);
    onset_test::RunReference("detection '" + (dir / "frames.f32") + "' '" + (dir / "out.f64") +
                             "' " + c.name);
    const std::vector<double> expected = onset_test::ReadDoubles(dir / "out.f64");

    DetectionFunction function({}, c.make());
    const auto actual = Outputs(function, frames);
    // The model writes band after band, 2 * frames doubles each. With 500 frames, band 1 starts at
    // index 1000.
    ASSERT_EQ(expected.size(), kBands * 2 * c.frames);
    for (std::size_t b = 0; b < kBands; ++b) {
      ASSERT_EQ(actual[b].size(), 2 * c.frames) << b;
      for (std::size_t k = 0; k < actual[b].size(); ++k) {
        // An assertion stops at the first wrong sample; 8000 frames would otherwise allow 384000
        // failure messages.
        ASSERT_NEAR(actual[b][k], expected[b * 2 * c.frames + k], 1e-5)
            << "band " << b << " sample " << k;
      }
    }
  }
}

// When blocks complete and how many samples each delivers.
TEST(DetectionFunction, BlockTiming) {
  struct Case {
    std::size_t frames;
    std::vector<std::size_t> completions;  // push numbers (1-based) that completed a block
    std::size_t flushed;                   // samples per band delivered by Flush
  };
  // A block delivers 6848 samples, that is 3424 frames, but the first completes only at push 3442,
  // 18 frames later; the next ones follow every 3424 pushes. The flush delivers what remains of 2
  // * frames: for 3443 frames, 6886 - 6848 = 38.
  const Case cases[] = {
      {0, {}, 0},
      {100, {}, 200},
      {3441, {}, 6882},
      {3442, {3442}, 36},
      {3443, {3442}, 38},
      {6865, {3442}, 6882},
      {6866, {3442, 6866}, 36},
      {10290, {3442, 6866, 10290}, 36},
  };
  const std::vector<float> values(kBands, 0.5f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    DetectionFunction function({}, MakeBeatDetectionFilter());
    std::vector<std::size_t> completions;
    for (std::size_t f = 1; f <= c.frames; ++f) {
      if (function.Push(values.data())) {
        completions.push_back(f);
        EXPECT_EQ(function.outputs()[0].size(), 6848u);
        EXPECT_EQ(function.outputs()[23].size(), 6848u);
      }
    }
    EXPECT_EQ(completions, c.completions);
    const auto& flushed = function.Flush();
    ASSERT_EQ(flushed.size(), kBands);
    EXPECT_EQ(flushed[0].size(), c.flushed);
    EXPECT_EQ(flushed[23].size(), c.flushed);
  }
}

TEST(DetectionFunction, SilenceGivesZeros) {
  DetectionFunction function({}, MakeTempoDetectionFilter());
  // 5000 frames make one full block and a flush of 3152 samples, so both paths must give exact
  // zeros.
  const auto outputs = Outputs(function, std::vector<float>(5000 * kBands, 0.0f));
  for (const auto& band : outputs) {
    ASSERT_EQ(band.size(), 10000u);
    for (float v : band) ASSERT_EQ(v, 0.0f);
  }
}

// A step in one band rises where its frame lies: the rectified difference of the smoothed step is
// largest at the step's own output sample, 2k.
TEST(DetectionFunction, FrameKComesOutAtSampleTwoK) {
  // Step 1000 lies well inside the first block and 5000 in the second. Frame 3430 is pushed before
  // the first block completes, yet its sample 6860 lies past the 6848 delivered, so it tests the
  // seam between blocks.
  for (std::size_t step : {1000u, 3430u, 5000u}) {
    SCOPED_TRACE(step);
    std::vector<float> frames(8000 * kBands, 0.0f);
    for (std::size_t f = step; f < 8000; ++f) frames[f * kBands + 3] = 1.0f;
    DetectionFunction function({}, MakeBeatDetectionFilter());
    const auto outputs = Outputs(function, frames);
    const auto& band = outputs[3];
    const auto peak = std::max_element(band.begin(), band.end()) - band.begin();
    // The tolerance admits samples 2k - 1 and 2k only: for step 1000 the peak must be at 1999 or
    // 2000.
    EXPECT_NEAR(static_cast<double>(peak), 2.0 * step - 0.5, 1.0);
  }
}

}  // namespace
}  // namespace corvane::analysis
