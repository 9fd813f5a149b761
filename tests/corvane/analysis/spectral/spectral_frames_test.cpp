// The streaming framer: frame placement, window, scaling into fft_results, pool growth and
// independence from how the stream is cut into calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "corvane/analysis/spectral_frames.h"
#include "support/log_capture.h"

namespace corvane::analysis {
namespace {

// A fixed seed gives the same samples on each run, so a failure can be reproduced.
std::vector<float> Noise(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(count);
  for (float& v : x) v = uniform(random);
  return x;
}

// The spectrum the framer must give for frame j of a stream: samples j × hop − N/2 … j × hop +
// N/2 − 1 (zeros before the stream), times the window, through the same transform, scaled by 2.
fft_results ExpectedFrame(const std::vector<float>& stream, std::size_t j, std::uint32_t hop,
                          std::uint32_t order, const std::vector<float>& window) {
  FastFourierTransformImpl fft(order);
  const std::uint32_t n = fft.size();
  for (std::uint32_t i = 0; i < n; ++i) {
    // The cast to long long keeps the index signed. With j = 0 and n = 1024 it runs from -512 to
    // 511, and its negative half reads as silence; in unsigned arithmetic it would wrap to huge
    // values.
    const long long index = static_cast<long long>(j) * hop - n / 2 + i;
    const float sample =
        index >= 0 && index < static_cast<long long>(stream.size()) ? stream[index] : 0.0f;
    fft.buffer()[i] = sample * window[i];
  }
  fft.Forward();
  // The result has n/2 + 1 bins, but the loop fills only the first n/2, so the last one keeps what
  // construction gave it.
  fft_results expected(n / 2 + 1);
  for (std::uint32_t k = 0; k < n / 2; ++k) {
    // The transform leaves real and imaginary parts interleaved. Pair 0 is special: it holds the
    // DC and Nyquist values, both real, which is why the loop needs no separate case for Nyquist.
    expected.real[k] = 2.0f * fft.buffer()[2 * k];
    expected.imag[k] = 2.0f * fft.buffer()[2 * k + 1];
  }
  return expected;
}

// Feeds the stream in pieces of the given size and collects all spectra by value. The copy is
// needed because the next Process call reuses the same spectrum objects.
std::vector<fft_results> Frames(SpectralFrames& frames, const std::vector<float>& stream,
                                std::size_t block) {
  std::vector<fft_results> out;
  for (std::size_t start = 0; start < stream.size(); start += block) {
    // The last piece may be shorter than the rest; this stops it from reading past the stream.
    const std::size_t count = std::min(block, stream.size() - start);
    for (const auto& spectrum : frames.Process(stream.data() + start, count))
      out.push_back(*spectrum);
  }
  return out;
}

TEST(SpectralFrames, WindowIsSymmetricHann) {
  SpectralFrames frames(256, 9);
  const std::vector<float>& w = frames.window();
  ASSERT_EQ(w.size(), 512u);
  EXPECT_EQ(w[0], 0.0f);
  EXPECT_EQ(w[511], 0.0f);
  const double pi = std::acos(-1.0);
  for (std::size_t i = 0; i < 512; ++i) {
    EXPECT_EQ(w[i], w[511 - i]) << i;
    // The divisor is N - 1 = 511, not N, so the last point lands on a full period and is zero like
    // the first. A periodic Hann window would fail here and in the symmetry check.
    EXPECT_EQ(w[i], static_cast<float>(0.5 * (1.0 - std::cos(2.0 * pi * i / 511.0)))) << i;
  }
}

// Frames centred on j × hop, for hops below, at and (as a fraction) of the frame size.
TEST(SpectralFrames, FrameJIsCentredOnJTimesHop) {
  const std::vector<float> stream = Noise(5000, 1);
  for (std::uint32_t hop : {512u, 300u, 128u, 1024u}) {
    SCOPED_TRACE(hop);
    SpectralFrames frames(hop, 10);
    const std::vector<fft_results> got = Frames(frames, stream, stream.size());
    // Frame j is complete once j × hop + 512 samples have arrived. With 5000 samples and a hop of
    // 300 that gives 4488 / 300 = 14, plus frame 0, so 15 frames; a hop of 1024 gives 5.
    ASSERT_EQ(got.size(), (stream.size() - 512) / hop + 1);
    for (std::size_t j = 0; j < got.size(); ++j) {
      const fft_results expected = ExpectedFrame(stream, j, hop, 10, frames.window());
      // Exact equality works because the expected frame takes the framer's own window and the same
      // transform. A different order of the float operations could break it.
      ASSERT_EQ(got[j].real, expected.real) << "frame " << j;
      ASSERT_EQ(got[j].imag, expected.imag) << "frame " << j;
    }
  }
}

TEST(SpectralFrames, FirstFramesOfHop512AtSize512) {
  // A ramp shows exactly which samples each frame holds.
  std::vector<float> stream(2048);
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = 1.0f + static_cast<float>(i);
  SpectralFrames frames(512, 9);
  const std::vector<fft_results> got = Frames(frames, stream, stream.size());
  ASSERT_GE(got.size(), 2u);
  std::vector<float> first(512, 0.0f), second(512);
  // Frame 0 is centred on sample 0, so its first 256 places are zeros and samples 0 to 255 fill
  // the rest. Frame 1 starts at 512 - 256 = 256, hence the offset in the next loop.
  for (std::size_t i = 0; i < 256; ++i) first[256 + i] = stream[i];
  for (std::size_t i = 0; i < 512; ++i) second[i] = stream[256 + i];
  for (auto [samples, index] : {std::pair{&first, 0}, std::pair{&second, 1}}) {
    FastFourierTransformImpl fft(9);
    for (std::size_t i = 0; i < 512; ++i) fft.buffer()[i] = (*samples)[i] * frames.window()[i];
    fft.Forward();
    EXPECT_EQ(got[index].real[0], 2.0f * fft.buffer()[0]);
    // Bin 7 sits in buffer places 14 (real) and 15 (imaginary), both doubled by the framer.
    EXPECT_EQ(got[index].real[7], 2.0f * fft.buffer()[14]);
    EXPECT_EQ(got[index].imag[7], 2.0f * fft.buffer()[15]);
  }
}

// real[0] = 2 × the windowed DC sum, imag[0] = 2 × the Nyquist value, bin N/2 zero.
TEST(SpectralFrames, DcAndNyquistShareTheFirstBin) {
  SpectralFrames frames(64, 6);
  std::vector<float> stream(64 * 4);
  // A constant 0.25 feeds DC and the alternating ±0.5 feeds Nyquist, so both shared values are
  // clearly non-zero and a mix-up of the two would show.
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = 0.25f + (i % 2 == 0 ? 0.5f : -0.5f);
  const std::vector<fft_results> got = Frames(frames, stream, stream.size());
  ASSERT_GE(got.size(), 3u);
  const fft_results& frame = got[2];  // frame 2 lies wholly inside the stream
  double dc = 0.0, nyquist = 0.0;
  for (std::size_t i = 0; i < 64; ++i) {
    // Frame 2 starts at 2 × 64 - 32 = 96. That is an even index, so the alternating sign by i
    // below is in step with the one in the stream.
    const double windowed = static_cast<double>(stream[128 - 32 + i]) * frames.window()[i];
    dc += windowed;
    nyquist += (i % 2 == 0 ? 1.0 : -1.0) * windowed;
  }
  // The reference sums in double while the transform works in float, so this compares within a
  // tolerance instead of exactly.
  EXPECT_NEAR(frame.real[0], 2.0 * dc, 1e-4);
  EXPECT_NEAR(frame.imag[0], 2.0 * nyquist, 1e-4);
  EXPECT_NE(frame.imag[0], 0.0f);
  EXPECT_EQ(frame.real[32], 0.0f);
  EXPECT_EQ(frame.imag[32], 0.0f);
}

// The analysis job hands 8192-frame blocks; other cuts must give the same spectra bit for bit.
TEST(SpectralFrames, ResultDoesNotDependOnBlockSize) {
  const std::vector<float> stream = Noise(44100, 2);
  SpectralFrames reference(512, 10);
  const std::vector<fft_results> expected = Frames(reference, stream, 8192);
  // 43588 / 512 = 85 full hops after frame 0 make 86 frames. Samples at the end that don't
  // complete a frame give no output.
  ASSERT_EQ(expected.size(), (44100 - 512) / 512 + 1);
  // Blocks of 1 complete a frame at most once in many calls, 1000 never lines up with the hop for
  // long, and 44100 delivers everything at once.
  for (std::size_t block : {4096u, 1000u, 1u, 44100u}) {
    SCOPED_TRACE(block);
    SpectralFrames frames(512, 10);
    const std::vector<fft_results> got = Frames(frames, stream, block);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t j = 0; j < got.size(); ++j) {
      ASSERT_EQ(got[j].real, expected[j].real) << j;
      ASSERT_EQ(got[j].imag, expected[j].imag) << j;
    }
  }
}

TEST(SpectralFrames, PartialFrameWaitsForTheNextCall) {
  const std::vector<float> stream = Noise(600, 3);
  SpectralFrames frames(512, 9);
  // Frame 0 needs N/2 = 256 samples after its zeros, so 255 are one too few and the next single
  // sample completes it.
  EXPECT_TRUE(frames.Process(stream.data(), 255).empty());
  const auto& list = frames.Process(stream.data() + 255, 1);
  ASSERT_EQ(list.size(), 1u);
  const fft_results expected = ExpectedFrame(stream, 0, 512, 9, frames.window());
  // The spectrum has to be checked before the next Process call, which may write new results into
  // the same object.
  EXPECT_EQ(list[0]->real, expected.real);
  // This brings the total to 600 samples, while frame 1 needs 512 + 256 = 768.
  EXPECT_TRUE(frames.Process(stream.data() + 256, 344).empty());
}

TEST(SpectralFrames, PoolGrowsToOneAndAHalfTimesTheFramesOfOneCall) {
  SpectralFrames frames(32, 6);
  EXPECT_EQ(frames.poolSize(), 96u);
  // The first 32 samples complete frame 0 and each further 32 complete one more: 1 + 95 = 96,
  // exactly the initial pool.
  const std::vector<float> few = Noise(32 + 95 * 32, 4);  // 96 frames: fits
  EXPECT_EQ(frames.Process(few.data(), few.size()).size(), 96u);
  EXPECT_EQ(frames.poolSize(), 96u);

  SpectralFrames fresh(32, 6);
  const std::vector<float> many = Noise(32 + 199 * 32, 4);  // 200 frames
  const auto& list = fresh.Process(many.data(), many.size());
  EXPECT_EQ(list.size(), 200u);
  // 200 frames don't fit in 96 entries, so the pool grows to 1.5 × 200 = 300.
  EXPECT_EQ(fresh.poolSize(), 300u);
  for (std::size_t j = 0; j < list.size(); ++j) ASSERT_EQ(list[j]->real.size(), 33u);
  // 201 more frames on a pool of 300: doubling (600) beats 1.5 × 201.
  const std::vector<float> more = Noise(32 * 201, 5);
  // The half frame is already held from the call before, so 201 × 32 samples give 201 frames,
  // which fit in the 300 entries.
  EXPECT_EQ(fresh.Process(more.data(), more.size()).size(), 201u);
  EXPECT_EQ(fresh.poolSize(), 300u);
  // 301 frames are one more than the pool holds. Twice the old size, 600, is above 1.5 × 301 =
  // 451.5 and is the size expected.
  const std::vector<float> lots = Noise(32 * 301, 6);
  EXPECT_EQ(fresh.Process(lots.data(), lots.size()).size(), 301u);
  EXPECT_EQ(fresh.poolSize(), 600u);
}

// Each call reuses the pool's entries from the first: the list of one call points at the same
// objects as that of the next.
TEST(SpectralFrames, CallsReuseTheSameSpectra) {
  const std::vector<float> stream = Noise(4096, 8);
  SpectralFrames frames(256, 9);
  // Keeps only the address of the spectrum object. Its contents are overwritten by the second
  // call, so a caller that needs them longer has to copy them.
  const fft_results* first = frames.Process(stream.data(), 2048)[0].get();
  EXPECT_EQ(frames.Process(stream.data() + 2048, 2048)[0].get(), first);
}

TEST(SpectralFrames, HopAboveFrameSizeOrZeroGivesNoFrames) {
  const std::vector<float> stream = Noise(10000, 9);
  // With a frame size of 512, 513 is the first hop that would leave samples outside every frame,
  // and a hop of 0 would never advance. The second call shows that the refusal lasts.
  for (std::uint32_t hop : {513u, 0u}) {
    SCOPED_TRACE(hop);
    SpectralFrames frames(hop, 9);
    EXPECT_TRUE(frames.Process(stream.data(), stream.size()).empty());
    EXPECT_TRUE(frames.Process(stream.data(), stream.size()).empty());
  }
}

TEST(SpectralFrames, SizeBelowMinimumLogsOnceAndGivesZeroSpectra) {
  test::LogCapture capture;
  // Order 3 means a transform of 8 points, below the library's minimum.
  SpectralFrames frames(8, 3);
  const std::vector<float> stream = Noise(100, 10);
  const auto& list = frames.Process(stream.data(), stream.size());
  // Frames keep their normal count and size even though no transform can run: 96 / 8 + 1 = 13
  // spectra of 8 / 2 + 1 = 5 bins, so callers need no special case.
  ASSERT_EQ(list.size(), (100 - 4) / 8 + 1);
  for (const auto& spectrum : list) {
    ASSERT_EQ(spectrum->real.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(spectrum->real[k], 0.0f);
      EXPECT_EQ(spectrum->imag[k], 0.0f);
    }
  }
  // Thirteen frames were produced but a single line is expected, so the error must not be repeated
  // for each frame.
  EXPECT_EQ(capture.Texts(google::GLOG_ERROR, "Analysis"),
            std::vector<std::string>{"Failed to initialize pffft as the actual window size 8 is "
                                     "less than the minimum size of 32."});
}

}  // namespace
}  // namespace corvane::analysis
