// Band energies against the numpy model (band_reference.py) on signals made by sox, and the
// analyser's own rules: bin placement, scaling, averaging, chunking, refused sizes and rates.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "corvane/analysis/band_energy_analyser.h"
#include "raw_audio.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::analysis {
namespace {

using test_audio::Audio;
using test_audio::Feed;

std::vector<float> Analyse(const Audio& audio, std::uint64_t size, double rate,
                           std::size_t block = 8192) {
  BandEnergyAnalyser analyser(size, rate);
  Feed(audio, block, [&](const AnalysisBlock& b) { analyser.Process(b); });
  return analyser.GetBands();
}

struct SoxCase {
  const char* name;
  std::uint32_t rate;
  std::uint32_t channels;
  std::uint64_t size;
  const char* input;
  const char* effects;
};

// Overview column lengths at their sample rates, and the region analyser's 512.
const SoxCase kSoxCases[] = {
    {"silence", 44100, 2, 512, "-n", "trim 0 2"},
    {"white noise", 44100, 2, 512, "-n", "synth 2 whitenoise vol 0.5"},
    {"tone", 44100, 1, 512, "-n", "synth 2 sine 440 vol 0.8"},
    {"drum bursts", 44100, 2, 512, "-n", "synth 0.25 sine 150-40 fade q 0.002 0.25 0.2 repeat 7"},
    {"noise at 22.05 kHz", 22050, 2, 256, "-n", "synth 2 pinknoise vol 0.4"},
    {"chirp at 96 kHz", 96000, 2, 1024, "-n", "synth 1.5 sine 50-30000 vol 0.6"},
    {"tone at 192 kHz", 192000, 1, 2048, "-n", "synth 1 sine 9000 vol 0.6"},
};

// Every band of every frame within 1e-4 of the model's value, relative to the value itself; bands
// far below the frame's total (only FFT round-off there) within 1e-9 of the total.
void ExpectMatchesReference(const std::vector<float>& bands,
                            const std::vector<std::vector<double>>& reference) {
  ASSERT_EQ(bands.size(), reference.size() * 8);
  for (std::size_t frame = 0; frame < reference.size(); ++frame) {
    ASSERT_EQ(reference[frame].size(), 8u);
    const double total = std::accumulate(reference[frame].begin(), reference[frame].end(), 0.0);
    for (std::size_t b = 0; b < 8; ++b) {
      const double expected = reference[frame][b];
      const double tolerance = 1e-4 * std::abs(expected) + 1e-9 * total;
      ASSERT_LE(std::abs(bands[frame * 8 + b] - expected), tolerance)
          << "frame " << frame << " band " << b << ": " << bands[frame * 8 + b] << " vs "
          << expected;
    }
  }
}

TEST(BandEnergyAnalyser, MatchesNumpyModelOnSoxSignals) {
  test::TempDir dir;
  for (const SoxCase& c : kSoxCases) {
    SCOPED_TRACE(c.name);
    const std::string raw = dir / "signal.f32";
    const Audio audio = test_audio::MakeWithSox(raw, c.rate, c.channels, c.input, c.effects);
    ASSERT_GT(audio.frames(), 0u);
    const std::vector<float> bands = Analyse(audio, c.size, c.rate);
    ASSERT_EQ(bands.size() / 8, (audio.frames() - c.size / 2) / c.size + 1);
    ExpectMatchesReference(bands, test_audio::Reference("bands", raw, c.channels, c.rate, c.size));
  }
}

// A mix of the signals above, cut into blocks of several lengths, one above the 22050-frame chunk.
TEST(BandEnergyAnalyser, MixMatchesModelWhateverTheBlockSize) {
  test::TempDir dir;
  const std::string raw = dir / "mix.f32";
  const Audio audio = test_audio::MakeWithSox(
      raw, 44100, 2, "-n", "synth 3 whitenoise sine mix 440 sine mix 3000 pinknoise mix vol 0.3");
  const std::vector<float> expected = Analyse(audio, 512, 44100.0, 8192);
  ExpectMatchesReference(expected, test_audio::Reference("bands", raw, 2, 44100.0, 512));
  for (std::size_t block : {4096u, 1000u, 50000u, 132300u}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(Analyse(audio, 512, 44100.0, block), expected);
  }
}

Audio Tone(double frequency, double amplitude, std::size_t frames, double rate) {
  Audio audio;
  audio.channelCount = 1;
  audio.channels.assign(1, std::vector<float>(frames));
  const double pi = std::acos(-1.0);
  for (std::size_t i = 0; i < frames; ++i) {
    audio.channels[0][i] =
        static_cast<float>(amplitude * std::cos(2.0 * pi * frequency * i / rate));
  }
  return audio;
}

// A bin is placed by the frequency of the bin below it: a cosine at bin 2 (172.27 Hz, 512 points
// at 44.1 kHz) leaves bins 1 and 2 in band 0 and its leakage into bin 3 in band 1 (a quarter of
// bin 2's power).
TEST(BandEnergyAnalyser, BinsArePlacedByTheFrequencyOfTheBinBelow) {
  const std::vector<float> bands =
      Analyse(Tone(2 * 44100.0 / 512, 1.0, 8192, 44100.0), 512, 44100.0);
  ASSERT_GE(bands.size(), 8u * 10);
  const float* frame = bands.data() + 8 * 5;
  EXPECT_NEAR(frame[1] / frame[0], 0.25 / 1.25, 0.01);
  for (int b = 2; b < 8; ++b) EXPECT_LT(frame[b], 1e-6 * frame[0]) << b;
}

// A full-scale cosine at bin 40 (3445 Hz): |2X| = N/2 in its bin and N/4 in each neighbour, all in
// band 5, so the band holds 3/8 of N² before and 3/8 after the division by size².
TEST(BandEnergyAnalyser, BandPowersAreDividedBySizeSquared) {
  const std::vector<float> bands =
      Analyse(Tone(40 * 44100.0 / 512, 1.0, 8192, 44100.0), 512, 44100.0);
  ASSERT_GE(bands.size(), 8u * 10);
  EXPECT_NEAR(bands[8 * 5 + 5], 0.375, 0.375 * 0.01);
}

TEST(BandEnergyAnalyser, GetBandsTwiceGivesTheSameList) {
  BandEnergyAnalyser analyser(512, 44100.0);
  Feed(Tone(1000.0, 0.5, 20000, 44100.0), 8192,
       [&](const AnalysisBlock& b) { analyser.Process(b); });
  const std::vector<float> first = analyser.GetBands();
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(analyser.GetBands(), first);
}

TEST(BandEnergyAnalyser, AveragesGroupsAndTheShorterLastGroupOverItsOwnCount) {
  BandEnergyAnalyser analyser(512, 44100.0);
  std::vector<float> bands(1000 * 8);
  for (std::size_t i = 0; i < bands.size(); ++i) bands[i] = static_cast<float>(i % 97) + 0.5f;
  const std::vector<float> original = bands;

  analyser.AverageFrames(bands);  // G = 1 as constructed
  EXPECT_EQ(bands, original);

  analyser.SetGroupSize(3);
  analyser.AverageFrames(bands);
  ASSERT_EQ(bands.size(), 334u * 8);
  for (std::size_t group = 0; group < 333; ++group) {
    for (std::size_t b = 0; b < 8; ++b) {
      const double mean = (original[(3 * group) * 8 + b] + original[(3 * group + 1) * 8 + b] +
                           original[(3 * group + 2) * 8 + b]) /
                          3.0;
      ASSERT_NEAR(bands[group * 8 + b], mean, 1e-5 * mean) << group << " " << b;
    }
  }
  for (std::size_t b = 0; b < 8; ++b) EXPECT_EQ(bands[333 * 8 + b], original[999 * 8 + b]);
}

TEST(BandEnergyAnalyser, GroupSizeAppliesInGetBands) {
  const Audio audio = Tone(700.0, 0.5, 44100, 44100.0);
  const std::vector<float> single = Analyse(audio, 512, 44100.0);
  BandEnergyAnalyser grouped(512, 44100.0);
  grouped.SetGroupSize(4);
  Feed(audio, 8192, [&](const AnalysisBlock& b) { grouped.Process(b); });
  const std::vector<float>& bands = grouped.GetBands();
  ASSERT_EQ(bands.size() / 8, (single.size() / 8 + 3) / 4);
  EXPECT_NEAR(bands[8 * 2 + 2],
              (single[8 * 8 + 2] + single[8 * 9 + 2] + single[8 * 10 + 2] + single[8 * 11 + 2]) / 4,
              1e-4 * bands[8 * 2 + 2]);
}

TEST(BandEnergyAnalyser, SizeThatIsNotAPowerOfTwoGivesNoFrames) {
  test::LogCapture capture;
  EXPECT_TRUE(Analyse(Tone(700.0, 0.5, 44100, 44100.0), 500, 44100.0).empty());
  EXPECT_EQ(capture.Count(google::GLOG_ERROR, "Analysis"), 0);
}

// A claimed rate far beyond any real one would size nothing sensibly: refused, no bands.
TEST(BandEnergyAnalyser, RefusesUnsupportedSampleRates) {
  for (double rate : {384001.0, 1e12, 0.0, -44100.0}) {
    SCOPED_TRACE(rate);
    test::LogCapture capture;
    EXPECT_TRUE(Analyse(Tone(700.0, 0.5, 20000, 44100.0), 512, rate).empty());
    EXPECT_EQ(capture.Count(google::GLOG_WARNING, "Analysis"), 1);
    EXPECT_EQ(capture.Count(google::GLOG_ERROR, "Analysis"), 0);
  }
  EXPECT_FALSE(Analyse(Tone(700.0, 0.5, 20000, 384000.0), 2048, 384000.0).empty());
}

// The overview of a 3-minute song at 44.1 kHz: one column per 512 frames, the first centred on 0.
TEST(BandEnergyAnalyser, ThreeMinutesAt44100GiveTheOverviewColumnCount) {
  test::TempDir dir;
  const Audio audio =
      test_audio::MakeWithSox(dir / "song.f32", 44100, 1, "-n", "synth 180 sine 440 vol 0.5");
  ASSERT_EQ(audio.frames(), 180u * 44100);
  EXPECT_EQ(Analyse(audio, 512, 44100.0).size(), 15504u * 8);
}

}  // namespace
}  // namespace corvane::analysis
