// The beatgrid analyser: sizes by sample rate, refused rates, the BPM from the beat intervals, the
// joint of sections, and click tracks synthesised here, fed in blocks of different sizes.
#include "corvane/analysis/beatgrid/beatgrid_analyser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "beat_chain.h"
#include "support/log_capture.h"

namespace corvane::analysis {
namespace {

// A 20 ms 1.5 kHz blip every `period` seconds, mono, at `rate`, produced block by block.
class ClickSource {
 public:
  ClickSource(std::uint32_t rate, double period) : rate_(rate), period_(period) {}

  void Fill(float* out, std::uint32_t frames) {
    for (std::uint32_t k = 0; k < frames; ++k, ++frame_) {
      const double t = static_cast<double>(frame_) / rate_;
      const double phase = std::fmod(t, period_);
      out[k] = phase < 0.02 ? static_cast<float>(0.5 * std::sin(2 * M_PI * 1500.0 * phase)) : 0.0f;
    }
  }

 private:
  std::uint32_t rate_;
  double period_;
  std::uint64_t frame_ = 0;
};

// Feeds `seconds` of clicks in blocks of `block` frames; two identical channels.
BeatgridResult AnalyseClicks(std::uint32_t rate, double period, double seconds, std::uint32_t block,
                             std::int32_t minimumBpm = 70, std::int32_t maximumBpm = 180,
                             std::size_t* sections = nullptr) {
  auto analyser = BeatgridAnalyser::Create(rate, minimumBpm, maximumBpm);
  EXPECT_NE(analyser, nullptr);
  ClickSource source(rate, period);
  std::vector<float> samples(block);
  const auto total = static_cast<std::uint64_t>(seconds * rate);
  for (std::uint64_t done = 0; done < total; done += block) {
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(block, total - done));
    source.Fill(samples.data(), count);
    AnalysisBlock b;
    b.frames = count;
    b.channelCount = 2;
    b.channels[0] = samples.data();
    b.channels[1] = samples.data();
    analyser->Process(b);
  }
  if (sections != nullptr) *sections = analyser->sectionCount();
  return BeatgridAnalyser::Finish(std::move(analyser));
}

TEST(BeatgridAnalyser, DerivesHopFftSizeAndRatesFromTheSampleRate) {
  struct Case {
    std::uint32_t rate, hop, fftSize;
  };
  const Case cases[] = {
      {22050, 256, 512}, {44100, 512, 1024}, {48000, 557, 1024}, {96000, 1114, 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const auto analyser = BeatgridAnalyser::Create(c.rate, 70, 180);
    ASSERT_NE(analyser, nullptr);
    EXPECT_EQ(analyser->hop(), c.hop);
    EXPECT_EQ(analyser->fftSize(), c.fftSize);
    EXPECT_DOUBLE_EQ(analyser->frameRate(), c.rate / static_cast<double>(c.hop));
    EXPECT_FLOAT_EQ(analyser->detectionRate(), static_cast<float>(2 * analyser->frameRate()));
  }
  const auto analyser = BeatgridAnalyser::Create(44100, 70, 180);
  EXPECT_EQ(analyser->detectionRate(), 172.265625f);
  EXPECT_EQ(analyser->params().minimumLag, 57u);
  EXPECT_EQ(analyser->params().maximumLag, 147u);
}

TEST(BeatgridAnalyser, RefusesRatesBelow3000HzAndFinishesNothingToTheEmptyResult) {
  test::LogCapture log;
  EXPECT_EQ(BeatgridAnalyser::Create(2999, 70, 180), nullptr);
  EXPECT_TRUE(
      log.Contains(google::GLOG_WARNING,
                   "[Analysis] Skipping beatgrid analysis as the sample rate is too low (2999)."));
  EXPECT_EQ(log.Count(google::GLOG_WARNING, "Analysis"), 1);
  const BeatgridResult empty = BeatgridAnalyser::Finish(nullptr);
  EXPECT_TRUE(empty.beats.empty());
  EXPECT_EQ(empty.first, -1);
  EXPECT_EQ(empty.last, -1);
  EXPECT_EQ(empty.bpm, 0.0);
  EXPECT_NE(BeatgridAnalyser::Create(3000, 70, 180), nullptr);
}

TEST(BeatgridAnalyser, EstimatesTheBpmFromTheLowerMedianOfAllIntervals) {
  struct Case {
    std::vector<double> beats;
    std::int32_t first, last;
    double bpm;
  };
  const Case cases[] = {
      {{0.0, 0.5, 1.0, 1.6}, 0, 3, 120.0},  // 0.5, 0.5, 0.6
      {{0.0, 0.6, 1.1, 1.6}, 2, 3, 120.0},  // all intervals count, not only first … last
      {{0.0, 0.4, 1.0, 1.6, 2.2}, 0, 4, 60.0 / 0.6},  // 0.4, 0.6, 0.6, 0.6: lower median 0.6
      {{0.0, 0.4, 1.0}, 0, 2, 150.0},                 // two intervals: the lower one
      {{1.0}, 0, 0, 0.0},                             // one beat
      {{0.0, 0.5, 1.0}, -1, 2, 0.0},                  // not determined
      {{0.0, 0.5, 1.0}, 2, 1, 0.0},                   // last before first
      {{1.0, 1.0, 1.0}, 0, 2, 0.0},                   // no positive interval
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.beats.size());
    BeatgridResult result{c.beats, c.first, c.last, 0.0};
    BeatgridAnalyser::EstimateBpm(result);
    EXPECT_DOUBLE_EQ(result.bpm, c.bpm);
  }
}

TEST(BeatgridAnalyser, JoinsSectionsWithoutTheBeatsRepeatedAtTheJoint) {
  BeatgridResult result;
  BeatgridAnalyser::CollectBeats({{0.5, 1.0, 1.5}, {1.55, 1.599, 1.6, 2.0}, {}, {2.05, 2.5}},
                                 result);
  EXPECT_EQ(result.beats, (std::vector<double>{0.5, 1.0, 1.5, 1.6, 2.0, 2.5}));
  BeatgridResult none;
  BeatgridAnalyser::CollectBeats({{}, {0.01, 0.5}}, none);
  EXPECT_EQ(none.beats, (std::vector<double>{0.01, 0.5}));
}

// The beats lie on the clicks (to a detection frame) and 120 BPM comes out on the lag grid.
void ExpectClickBeats(const BeatgridResult& result, double period, double seconds, double rate) {
  ASSERT_GT(result.beats.size(), static_cast<std::size_t>(seconds / period) - 4);
  ASSERT_LE(result.beats.size(), static_cast<std::size_t>(seconds / period) + 1);
  for (std::size_t i = 1; i < result.beats.size(); ++i) {
    const double offset = std::remainder(result.beats[i], period);
    EXPECT_LT(std::fabs(offset), 0.015) << i << ": " << result.beats[i];
  }
  ASSERT_GE(result.first, 0);
  ASSERT_GT(result.last, result.first);
  const double lag = std::round(period * rate);
  EXPECT_NEAR(result.bpm, 60.0 * rate / lag, 1e-4);
}

TEST(BeatgridAnalyser, PlacesTheBeatsOfA120BpmClickTrack) {
  const BeatgridResult result = AnalyseClicks(44100, 0.5, 30.0, 8192);
  ExpectClickBeats(result, 0.5, 30.0, 172.265625);
  EXPECT_NEAR(result.bpm, 120.186, 1e-3);
  // Less than 60.1 s: the downbeat search does not run; the whole list is the music.
  EXPECT_EQ(result.first, 0);
  EXPECT_EQ(result.last, static_cast<std::int32_t>(result.beats.size()) - 1);
}

TEST(BeatgridAnalyser, GivesIdenticalResultsForAnyBlockSize) {
  const BeatgridResult reference = AnalyseClicks(48000, 0.5, 70.0, 8192);
  ExpectClickBeats(reference, 0.5, 70.0, 48000.0 / 557 * 2);
  for (std::uint32_t block : {4096u, 1000u, 65536u}) {
    SCOPED_TRACE(block);
    const BeatgridResult result = AnalyseClicks(48000, 0.5, 70.0, block);
    EXPECT_EQ(result.beats, reference.beats);
    EXPECT_EQ(result.first, reference.first);
    EXPECT_EQ(result.last, reference.last);
    EXPECT_EQ(result.bpm, reference.bpm);
  }
}

TEST(BeatgridAnalyser, FindsNoBeatsInSilence) {
  auto analyser = BeatgridAnalyser::Create(44100, 70, 180);
  std::vector<float> zeros(8192, 0.0f);
  AnalysisBlock b;
  b.frames = 8192;
  b.channelCount = 1;
  b.channels[0] = zeros.data();
  for (int k = 0; k < 377; ++k) analyser->Process(b);  // 70 s
  const BeatgridResult result = BeatgridAnalyser::Finish(std::move(analyser));
  // Without any tempo candidate no beats are placed on the tracker's prior alone.
  EXPECT_TRUE(result.beats.empty());
  EXPECT_EQ(result.first, -1);
  EXPECT_EQ(result.last, -1);
  EXPECT_EQ(result.bpm, 0.0);
}

// The beat step assembled independently from the same stages (with the four signals' band
// weights written out again) places exactly the same beats on a song of one section whose bands
// all carry something: a low thump, a bright click and noise.
TEST(BeatgridAnalyser, AgreesExactlyWithTheBeatStepAssembledFromItsStages) {
  constexpr std::uint32_t kRate = 44100;
  const std::size_t frames = 75 * kRate;
  std::vector<float> left(frames), right(frames);
  std::uint32_t noise = 1;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double beat = std::fmod(t, 0.48);
    const double bar = std::fmod(t, 1.92);
    double x = beat < 0.02 ? 0.4 * std::sin(2 * M_PI * 3000.0 * beat) : 0.0;
    if (bar < 0.1) x += 0.6 * std::sin(2 * M_PI * 55.0 * bar) * (1.0 - bar / 0.1);
    noise = noise * 1664525u + 1013904223u;
    x += 0.02 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
    left[i] = static_cast<float>(x);
    right[i] = static_cast<float>(0.8 * x);
  }
  auto analyser = BeatgridAnalyser::Create(kRate, 70, 180);
  beats_test::BeatChain chain(kRate);
  for (std::size_t start = 0; start < frames; start += 8192) {
    AnalysisBlock b;
    b.frames = static_cast<std::uint32_t>(std::min<std::size_t>(8192, frames - start));
    b.channelCount = 2;
    b.channels[0] = left.data() + start;
    b.channels[1] = right.data() + start;
    analyser->Process(b);
    chain.Process(b);
  }
  const BeatgridResult result = BeatgridAnalyser::Finish(std::move(analyser));
  const auto expected = chain.Finish();
  ASSERT_GT(result.beats.size(), 100u);
  EXPECT_EQ(result.beats, expected.beats);
  EXPECT_EQ(result.first, expected.first);
  EXPECT_EQ(result.last, expected.last);
}

// 25 minutes (at 22.05 kHz, where frames and detection rate equal those at 44.1 kHz): one section
// ends after 1080 s of analysed frames, and the beats run on across the joint without repeats.
TEST(BeatgridAnalyser, SplitsLongSongsIntoSectionsThatJoinWithoutDuplicates) {
  std::size_t sections = 0;
  const double seconds = 25 * 60;
  const BeatgridResult result = AnalyseClicks(22050, 0.5, seconds, 8192, 70, 180, &sections);
  EXPECT_EQ(sections, 1u);  // the second is made by Finish
  ExpectClickBeats(result, 0.5, seconds, 22050.0 / 256 * 2);
  std::size_t nearJoint = 0;
  for (std::size_t i = 1; i < result.beats.size(); ++i) {
    EXPECT_NEAR(result.beats[i] - result.beats[i - 1], 0.5, 0.02) << i << ": " << result.beats[i];
    if (result.beats[i] > 1080.0 && result.beats[i] < 1200.0) ++nearJoint;
  }
  EXPECT_GT(nearJoint, 200u);
}

}  // namespace
}  // namespace corvane::analysis
