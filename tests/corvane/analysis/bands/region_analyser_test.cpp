// Sample regions against the numpy model (band_reference.py) on songs put together with sox, and
// the detector's rules: merging, the end at the duration, scaling of quiet songs, short songs.
#include <gtest/gtest.h>

#include <vector>

#include "corvane/analysis/region_analyser.h"
#include "raw_audio.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::analysis {
namespace {

using Region = SampleAnalysis::Region;
using test_audio::Audio;
using test_audio::Feed;

std::vector<Region> Regions(const Audio& audio, std::uint32_t rate) {
  RegionAnalyser analyser(rate);
  Feed(audio, 8192, [&](const AnalysisBlock& b) { analyser.Process(b); });
  return analyser.GetRegions();
}

// The same with the band energies taken from an analyser of the overview's kind fed alongside.
std::vector<Region> SharedRegions(const Audio& audio, std::uint32_t rate) {
  BandEnergyAnalyser bands(RegionAnalyser::kFrameSize, rate);
  RegionAnalyser analyser(rate);
  analyser.ShareBands(bands);
  Feed(audio, 8192, [&](const AnalysisBlock& b) {
    bands.Process(b);
    analyser.Process(b);
  });
  bands.GetBands();
  return analyser.GetRegions();
}

std::vector<Region> ReferenceRegions(const std::string& raw, std::uint32_t channels,
                                     std::uint32_t rate) {
  std::vector<Region> regions;
  for (const auto& row : test_audio::Reference("regions", raw, channels, rate, 512)) {
    EXPECT_EQ(row.size(), 2u);
    if (row.size() == 2) regions.push_back({row[0], row[1]});
  }
  return regions;
}

void ExpectSameRegions(const std::vector<Region>& actual, const std::vector<Region>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].start, expected[i].start, 1e-9) << i;
    EXPECT_NEAR(actual[i].end, expected[i].end, 1e-9) << i;
  }
}

// A song of loud tone (too bright), silence (too dark) and soft low tone (kept), ending in the
// soft tone part-way through a block: `sections` as sox synth arguments, each its own file.
std::string MakeSong(const test::TempDir& dir, const std::vector<std::string>& sections,
                     std::uint32_t rate) {
  std::string inputs;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::string part = dir / ("part" + std::to_string(i) + ".f32");
    const std::string command =
        "sox -R -r " + std::to_string(rate) + " -c 2 -n -t f32 '" + part + "' " + sections[i];
    EXPECT_EQ(test::Run(command), 0) << command;
    inputs += " -r " + std::to_string(rate) + " -c 2 -t f32 '" + part + "'";
  }
  const std::string song = dir / "song.f32";
  EXPECT_EQ(test::Run("sox" + inputs + " -t f32 '" + song + "'"), 0);
  return song;
}

const std::vector<std::string> kSong = {"synth 1.5 sine 440 vol 0.98", "trim 0 1",
                                        "synth 1.5 sine 60 vol 0.5", "synth 1 sine 440 vol 0.98",
                                        "synth 1.23 sine 60 vol 0.5"};

TEST(RegionAnalyser, MatchesNumpyModelOnSoxSongs) {
  struct Case {
    const char* name;
    std::vector<std::string> sections;
    std::uint32_t rate;
    std::size_t regions;  // what the model finds, so that no case compares two empty lists only
  };
  const Case cases[] = {
      {"song", kSong, 44100, 2},
      {"song at 48 kHz", kSong, 48000, 2},
      {"white noise", {"synth 3 whitenoise vol 0.5"}, 44100, 0},
      {"soft noise after a tone",
       {"synth 1 sine 440 vol 0.98", "synth 2 whitenoise vol 0.05"},
       44100,
       1},
      {"brown noise after a tone",
       {"synth 1 sine 440 vol 0.98", "synth 2 brownnoise vol 0.3"},
       44100,
       2},
      {"drum bursts", {"synth 0.25 sine 150-40 fade q 0.002 0.25 0.2 repeat 11"}, 44100, 1},
      {"mix", {"synth 0.5 sine 440 vol 0.98", "synth 3 whitenoise sine mix 60 vol 0.1"}, 44100, 1},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string song = MakeSong(dir, c.sections, c.rate);
    const std::vector<Region> expected = ReferenceRegions(song, 2, c.rate);
    EXPECT_EQ(expected.size(), c.regions);
    const Audio audio = test_audio::ReadRaw(song, 2);
    const std::vector<Region> regions = Regions(audio, c.rate);
    ExpectSameRegions(regions, expected);
    EXPECT_EQ(SharedRegions(audio, c.rate), regions);
  }
}

// The soft tone spans several blocks of 0.51 s, which join into one region; the loud tone between
// the two soft parts splits them; the last region stops at the song's end.
TEST(RegionAnalyser, NeighbouringBlocksMergeAndTheLastEndsAtTheDuration) {
  test::TempDir dir;
  const Audio audio = test_audio::ReadRaw(MakeSong(dir, kSong, 44100), 2);
  const double duration = static_cast<double>(audio.frames()) / 44100;
  const std::vector<Region> regions = Regions(audio, 44100);
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_GT(regions[0].end - regions[0].start, 2 * 0.51);
  EXPECT_LT(regions[0].end, regions[1].start);
  EXPECT_LE(regions[1].end, duration);
  EXPECT_DOUBLE_EQ(regions[1].end, duration);
  for (const Region& region : regions) EXPECT_LT(region.start, region.end);
}

TEST(RegionAnalyser, SilenceAndVeryShortSongsGiveNoRegions) {
  test::TempDir dir;
  EXPECT_TRUE(
      Regions(test_audio::MakeWithSox(dir / "silence.f32", 44100, 2, "-n", "trim 0 3"), 44100)
          .empty());
  // Under 768 samples the song has a single frame.
  Audio shortSong =
      test_audio::MakeWithSox(dir / "short.f32", 44100, 2, "-n", "synth 700s sine 60 vol 0.5");
  ASSERT_EQ(shortSong.frames(), 700u);
  EXPECT_TRUE(Regions(shortSong, 44100).empty());
  EXPECT_TRUE(Regions(Audio{}, 44100).empty());
}

// A quiet song is treated as if normalised: at peak 0.5 its band powers are multiplied by 4,
// exactly what doubling its samples does; at a peak of 0.95 or more nothing is scaled.
TEST(RegionAnalyser, QuietSongsAreLiftedToFullScale) {
  test::TempDir dir;
  Audio quiet = test_audio::ReadRaw(MakeSong(dir, kSong, 44100), 2);
  Audio loud = quiet;
  for (std::uint32_t c = 0; c < 2; ++c) {
    for (float& sample : quiet.channels[c]) sample *= 0.5f;
    quiet.channels[c][100] = 0.5f;
    loud.channels[c][100] = 1.0f;
  }
  const std::vector<Region> lifted = Regions(quiet, 44100);
  EXPECT_FALSE(lifted.empty());
  EXPECT_EQ(lifted, Regions(loud, 44100));

  // The same quiet song with one sample at 0.95 is taken as it is, and looks different.
  Audio unscaled = quiet;
  unscaled.channels[1][200] = -0.95f;
  EXPECT_NE(Regions(unscaled, 44100), lifted);
}

TEST(RegionAnalyser, SecondCallAppendsTheSameRegionsAgain) {
  test::TempDir dir;
  RegionAnalyser analyser(44100);
  Feed(test_audio::ReadRaw(MakeSong(dir, kSong, 44100), 2), 8192,
       [&](const AnalysisBlock& b) { analyser.Process(b); });
  const std::vector<Region> first = analyser.GetRegions();
  ASSERT_EQ(first.size(), 2u);
  const std::vector<Region>& second = analyser.GetRegions();
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[2], first[0]);
  EXPECT_EQ(second[3], first[1]);
}

TEST(RegionAnalyser, RefusesUnsupportedSampleRates) {
  test::TempDir dir;
  const Audio audio = test_audio::ReadRaw(MakeSong(dir, kSong, 44100), 2);
  for (std::uint32_t rate : {0u, 384001u, 4000000000u}) {
    SCOPED_TRACE(rate);
    test::LogCapture capture;
    EXPECT_TRUE(Regions(audio, rate).empty());
    EXPECT_EQ(capture.Texts(google::GLOG_WARNING, "Analysis").size(), 1u);
  }
}

}  // namespace
}  // namespace corvane::analysis
