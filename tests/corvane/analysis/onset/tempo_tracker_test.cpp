// The tempo tracker: its parameters, the candidates of known signals, both flush branches, and
// agreement with the double-precision model of onset_reference.py.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "corvane/analysis/beatgrid/tempo_tracker.h"
#include "onset_reference.h"
#include "support/temp_dir.h"

namespace corvane::analysis {
namespace {

constexpr std::size_t kBatch = 6848;  // detection frames per batch from the detection functions

struct Collected {
  std::vector<std::vector<float>> scores;
  std::vector<std::vector<std::uint8_t>> indices;
  std::vector<std::vector<float>> histograms;  // one per call that analysed frames
};

void Append(Collected& collected, const TempoTrackerResult& result) {
  if (result.scores().empty()) return;
  EXPECT_EQ(result.indices().size(), result.scores().size());
  collected.scores.insert(collected.scores.end(), result.scores().begin(), result.scores().end());
  collected.indices.insert(collected.indices.end(), result.indices().begin(),
                           result.indices().end());
  collected.histograms.push_back(result.histogram());
}

Collected Track(const std::vector<float>& values, std::size_t batch, std::uint32_t rate = 44100) {
  TempoTracker tracker(TempoTrackerParams(rate, 70, 180));
  Collected collected;
  for (std::size_t start = 0; start < values.size(); start += batch) {
    Append(collected, tracker.Push(values.data() + start, std::min(batch, values.size() - start)));
  }
  Append(collected, tracker.Flush());
  return collected;
}

std::vector<float> ImpulseTrain(std::size_t count, std::size_t period, float noise = 0.0f) {
  std::mt19937 random(period);
  std::uniform_real_distribution<float> uniform(0.0f, noise);
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i)
    values[i] = (i % period == 0 ? 1.0f : 0.0f) + (noise > 0 ? uniform(random) : 0.0f);
  return values;
}

TEST(TempoTracker, ParametersAt44100And48000) {
  struct Case {
    std::uint32_t rate;
    float detectionRate;
    std::uint32_t minimumLag, maximumLag, lowestLag, resonators, warmUp, capacity, ring, list;
  };
  const Case cases[] = {
      {44100, 172.265625f, 57, 147, 27, 121, 1808, 12290, 12437, 10335},
      {48000, static_cast<float>(48000 / 278.5), 57, 147, 27, 121, 1809, 12297, 12444, 10341},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const TempoTrackerParams params(c.rate, 70, 180);
    EXPECT_EQ(params.detectionRate, c.detectionRate);
    EXPECT_EQ(params.minimumLag, c.minimumLag);
    EXPECT_EQ(params.maximumLag, c.maximumLag);
    const TempoTracker tracker(params);
    EXPECT_EQ(tracker.lowestLag(), c.lowestLag);
    EXPECT_EQ(tracker.resonatorCount(), c.resonators);
    EXPECT_FLOAT_EQ(tracker.halfLifeFrames(), 1.5f * c.detectionRate);
    EXPECT_EQ(tracker.warmUpFrames(), c.warmUp);
    EXPECT_EQ(tracker.blockCapacity(), c.capacity);
    EXPECT_EQ(tracker.ringSize(), c.ring);
    EXPECT_EQ(tracker.listLength(), c.list);
  }
  // Short minimum lags keep the lowest resonator at lag 1.
  TempoTrackerParams fast(44100, 70, 180);
  fast.minimumLag = 5;
  EXPECT_EQ(TempoTracker(fast).lowestLag(), 1u);
}

// A resonator's noise floor: the energy of its zero-phase impulse response sampled once a period.
TEST(TempoTracker, NoiseFloorsFollowTheImpulseResponse) {
  const TempoTracker tracker(TempoTrackerParams(44100, 70, 180));
  const float h = tracker.halfLifeFrames();
  for (std::uint32_t i : {0u, 30u, 120u}) {
    const std::uint32_t lag = tracker.lowestLag() + i;
    const double g = std::pow(0.5, lag / static_cast<double>(h));
    const std::uint32_t m = static_cast<std::uint32_t>(h * 10) / lag;
    std::vector<double> v(m + 1, 0.0);
    v[(m + 1) / 2] = 1 - g;
    for (std::uint32_t k = (m + 1) / 2 + 1; k < m; ++k) v[k] = g * v[k - 1];
    for (std::uint32_t k = m; k-- > 0;) v[k] = g * v[k + 1] + (1 - g) * v[k];
    double energy = 0;
    for (double x : v) energy += x * x;
    EXPECT_NEAR(tracker.noiseFloors()[i], energy, 1e-6 * energy) << lag;
  }
}

TEST(TempoTracker, ImpulseTrainAtLag86PeaksAtLag86) {
  const Collected collected = Track(ImpulseTrain(30000, 86), kBatch);
  ASSERT_EQ(collected.scores.size(), 30000u);  // every frame analysed once
  ASSERT_EQ(collected.histograms.size(), 3u);
  for (const auto& histogram : collected.histograms) {
    ASSERT_EQ(histogram.size(), 91u);
    EXPECT_EQ(std::max_element(histogram.begin(), histogram.end()) - histogram.begin(), 86 - 57);
  }
  std::size_t framesWithEvidence = 0, topAt86 = 0;
  for (std::size_t f = 0; f < collected.scores.size(); ++f) {
    const auto& scores = collected.scores[f];
    if (scores.empty()) continue;
    ++framesWithEvidence;
    const auto top = std::max_element(scores.begin(), scores.end()) - scores.begin();
    if (collected.indices[f][top] == 86 - 57) ++topAt86;
  }
  EXPECT_GT(framesWithEvidence, 29000u);
  EXPECT_EQ(topAt86, framesWithEvidence);
}

TEST(TempoTracker, SilenceGivesNoCandidates) {
  const Collected collected = Track(std::vector<float>(20000, 0.0f), kBatch);
  ASSERT_EQ(collected.scores.size(), 20000u);
  for (const auto& scores : collected.scores) ASSERT_TRUE(scores.empty());
  // The first block's histogram: ln(0.01) per lag for each of its B frames.
  ASSERT_FALSE(collected.histograms.empty());
  for (float value : collected.histograms[0])
    EXPECT_NEAR(value, 10335 * std::log(0.01), 1e-4 * 10335 * 4.61);  // summed in single precision
}

// Candidates come from rises of the score curve over the lags.
TEST(TempoTracker, PicksCandidatesFromRises) {
  const TempoTracker tracker(TempoTrackerParams(44100, 70, 180));
  const std::size_t n = 91;
  std::vector<float> candidates;
  std::vector<std::uint8_t> indices;
  struct Case {
    const char* name;
    std::vector<float> scores;
    std::vector<std::uint8_t> expected;
  };
  std::vector<float> flat(n, 0.3f);
  std::vector<float> single(n, 0.1f);
  for (std::size_t k = 40; k < n; ++k) single[k] = 0.5f;
  std::vector<float> sixteen(n, 0.0f), seventeen(n, 0.0f), small(n, 0.0f);
  for (std::size_t k = 0; k < n; ++k) {
    sixteen[k] = 0.01f * static_cast<float>(std::min<std::size_t>(k, 16));
    seventeen[k] = 0.01f * static_cast<float>(std::min<std::size_t>(k, 17));
    small[k] = k >= 50 ? 0.004f : 0.0f;
  }
  std::vector<std::uint8_t> first16;
  for (std::uint8_t k = 1; k <= 16; ++k) first16.push_back(k);
  const Case cases[] = {
      {"flat", flat, {}},
      {"one rise", single, {40}},
      {"sixteen rises", sixteen, first16},
      {"seventeen rises", seventeen, {}},
      {"rise below 0.005", small, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    candidates.assign(16, 9.0f);
    indices.assign(16, 9);
    tracker.PickCandidates(c.scores.data(), candidates, indices);
    EXPECT_EQ(indices, c.expected);
    ASSERT_EQ(candidates.size(), indices.size());
    for (std::size_t j = 0; j < indices.size(); ++j) EXPECT_EQ(candidates[j], c.scores[indices[j]]);
  }
}

// Pushing in other batch sizes analyses the same frames with the same results.
TEST(TempoTracker, ResultsDoNotDependOnBatchSize) {
  const std::vector<float> values = ImpulseTrain(26000, 100, 0.3f);
  const Collected expected = Track(values, kBatch);
  for (std::size_t batch : {4096u, 1000u}) {
    SCOPED_TRACE(batch);
    const Collected collected = Track(values, batch);
    EXPECT_EQ(collected.scores, expected.scores);
    EXPECT_EQ(collected.indices, expected.indices);
  }
}

struct ModelFrame {
  std::vector<std::uint8_t> lags;
  std::vector<double> scores;
};

// The model's output: histograms ("H" lines) and one line per frame of lag, score pairs.
void ReadModel(const std::string& path, std::vector<std::vector<double>>& histograms,
               std::vector<ModelFrame>& frames) {
  std::istringstream lines(test::ReadFile(path));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    if (line.rfind("H ", 0) == 0) {
      std::string h;
      fields >> h;
      histograms.emplace_back();
      for (double v; fields >> v;) histograms.back().push_back(v);
      continue;
    }
    ModelFrame frame;
    for (double lag, score; fields >> lag >> score;) {
      frame.lags.push_back(static_cast<std::uint8_t>(lag - 57));
      frame.scores.push_back(score);
    }
    frames.push_back(frame);
  }
}

// Against the model, on a noisy impulse train with a drifting period, for songs that end in the
// m > u branch of Flush (30,000 frames) and in the m ≤ u branch (31,960: 1,000 frames short of a
// block). Candidates are thresholded, so single precision may flip a borderline lag: at most 1 %
// of the frames may differ; the scores of the others within 1e-3 relative, histograms 1e-4.
TEST(TempoTracker, AgreesWithTheDoublePrecisionModel) {
  test::TempDir dir;
  for (std::size_t count : {30000u, 31960u}) {
    SCOPED_TRACE(count);
    std::vector<float> values(count, 0.0f);
    std::mt19937 random(static_cast<unsigned>(count));
    std::uniform_real_distribution<float> uniform(0.0f, 0.2f);
    double next = 0;
    for (std::size_t i = 0; i < count; ++i) {
      values[i] = uniform(random);
      if (i >= next) {
        values[i] += 1.0f;
        next += 80.0 + 20.0 * i / count;
      }
    }
    onset_test::WriteFloats(dir / "values.f32", values);
    onset_test::RunReference("tracker '" + (dir / "values.f32") + "' '" + (dir / "model.txt") +
                             "' 44100 70 180");
    std::vector<std::vector<double>> histograms;
    std::vector<ModelFrame> frames;
    ReadModel(dir / "model.txt", histograms, frames);

    const Collected collected = Track(values, kBatch);
    ASSERT_EQ(frames.size(), count);  // every frame analysed once, whichever branch
    ASSERT_EQ(collected.scores.size(), frames.size());
    ASSERT_EQ(collected.histograms.size(), histograms.size());
    for (std::size_t h = 0; h < histograms.size(); ++h) {
      ASSERT_EQ(collected.histograms[h].size(), histograms[h].size());
      for (std::size_t k = 0; k < histograms[h].size(); ++k) {
        EXPECT_NEAR(collected.histograms[h][k], histograms[h][k], 1e-4 * std::abs(histograms[h][k]))
            << h << " " << k;
      }
    }
    std::size_t differing = 0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
      if (collected.indices[f] != frames[f].lags) {
        ++differing;
        continue;
      }
      for (std::size_t j = 0; j < frames[f].scores.size(); ++j) {
        ASSERT_NEAR(collected.scores[f][j], frames[f].scores[j], 1e-3 * frames[f].scores[j] + 1e-6)
            << f;
      }
    }
    EXPECT_LE(differing, frames.size() / 100);
  }
}

}  // namespace
}  // namespace corvane::analysis
