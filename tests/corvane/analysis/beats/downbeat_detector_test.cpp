// The downbeat detector: its rings and buffers, the per-beat taps, the peak rules, and first and
// last beats of synthetic songs that enter and stop on known beats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "corvane/analysis/beatgrid/downbeat_detector.h"

namespace corvane::analysis {
namespace {

constexpr float kFrameRate = 86.1328125f;
constexpr float kDetectionRate = 172.265625f;

TEST(SignalRing, KeepsTheNewestValuesInTimeOrder) {
  SignalRing ring(4);
  const std::vector<float> a{1, 2, 3};
  ring.Push(a.data(), 3);
  EXPECT_EQ(ring.total(), 3u);
  EXPECT_EQ(ring.Linearise(), (std::vector<float>{1, 2, 3, 0}));  // not yet full: as written
  ring.Push(a.data(), 3);
  EXPECT_EQ(ring.Linearise(), (std::vector<float>{3, 1, 2, 3}));
  const std::vector<float> many{9, 8, 7, 6, 5, 4};
  ring.Push(many.data(), 6);
  EXPECT_EQ(ring.total(), 12u);
  EXPECT_EQ(ring.Linearise(), (std::vector<float>{7, 6, 5, 4}));
}

TEST(PeakStrengths, PositiveAtLocalMaximaAndAtARisingEnd) {
  struct Case {
    std::vector<float> x, expected;
  };
  const Case cases[] = {
      {{2}, {4}},
      {{-1}, {0}},
      {{1, 3, 2}, {0, 2, 0}},        // d = 1, 2, −1
      {{0, 1, 0, 2}, {0, 1, 0, 4}},  // rising end: d × x = 2 × 2
      {{3, 1, 2, 2}, {6, 0, 0, 0}},  // a rise from 0 at the start, a plateau at the end
      {{1, 1, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(PeakStrengths(c.x), c.expected);
}

TEST(DownbeatDetector, BuffersHoldSixtyPointOneSeconds) {
  const DownbeatDetector detector(kFrameRate, kDetectionRate);
  EXPECT_EQ(detector.firstMinuteFrames(), 5176u);
  EXPECT_EQ(detector.firstMinuteDetections(), 10352u);
}

TEST(DownbeatDetector, BeatTapsCoverPointOneAndPointOneFiveSeconds) {
  const DownbeatDetector detector(kFrameRate, kDetectionRate);
  std::vector<float> power(1000, 0.0f), transient(2000, 0.0f);
  power[100] = 8.0f;
  transient[200] = 25.0f;
  // Beat frames int(r × t): 8 power taps from the beat on; 25 transient taps from 12 before.
  const std::vector<double> beats{93 / 86.1328125, 100.5 / 86.1328125, 101 / 86.1328125};
  EXPECT_EQ(detector.ComputeBeatPower(beats.data(), 3, power, 0.0), (std::vector<float>{1, 1, 0}));
  const std::vector<double> transientBeats{188 / 172.265625, 212.5 / 172.265625, 213 / 172.265625};
  EXPECT_EQ(detector.ComputeBeatTransient(transientBeats.data(), 3, transient, 0.0),
            (std::vector<float>{1, 1, 0}));
  // Beats past the signal's span (1000 values: 11.6 s after the offset) are left out.
  const std::vector<double> late{1.0, 11.0, 12.0};
  EXPECT_EQ(detector.ComputeBeatPower(late.data(), 3, power, 0.0).size(), 2u);
  EXPECT_EQ(detector.ComputeBeatPower(late.data(), 3, power, 1.0).size(), 3u);
}

// A song of `seconds` whose power and transient signals are 1 from `enter` to `leave` (seconds)
// and 0 elsewhere, with beats every half second from 0.
struct Song {
  Song(double seconds, double enter, double leave) : detector(kFrameRate, kDetectionRate) {
    std::vector<float> power(static_cast<std::size_t>(seconds * kFrameRate));
    std::vector<float> transient(2 * power.size());
    for (std::size_t i = 0; i < power.size(); ++i)
      power[i] = i / kFrameRate >= enter && i / kFrameRate < leave;
    for (std::size_t i = 0; i < transient.size(); ++i) {
      transient[i] = i / kDetectionRate >= enter && i / kDetectionRate < leave;
    }
    // In pieces, as the analyser hands them.
    for (std::size_t start = 0; start < power.size(); start += 3424) {
      detector.AddPowerSignal(power.data() + start,
                              std::min<std::size_t>(3424, power.size() - start));
    }
    for (std::size_t start = 0; start < transient.size(); start += 6848) {
      detector.AddTransientSignal(transient.data() + start,
                                  std::min<std::size_t>(6848, transient.size() - start));
    }
    for (double t = 0; t < seconds; t += 0.5) beats.push_back(t);
  }
  DownbeatDetector detector;
  std::vector<double> beats;
};

// Beats every 0.5 s. An entry at 6.00 s leaves beat 12 a frame short of full power, so the score
// peaks on beat 13 and the 0.12 back-off returns 12; at 6.04 s beat 12 is too weak for the
// back-off; at 5.98 s the peak is beat 12 itself.
TEST(DownbeatDetector, FirstBeatIsTheFirstStrongStepUp) {
  struct Case {
    double enter;
    std::int32_t first;
  };
  for (const Case& c : {Case{6.00, 12}, Case{6.04, 13}, Case{5.98, 12}}) {
    SCOPED_TRACE(c.enter);
    Song song(120, c.enter, 1000);
    EXPECT_EQ(song.detector.FindFirstBeat(song.beats), c.first);
  }
  // Beats before −0.03 s are skipped and counted back in.
  Song song(120, 6.0, 1000);
  std::vector<double> early{-0.5, -0.04};
  early.insert(early.end(), song.beats.begin(), song.beats.end());
  EXPECT_EQ(song.detector.FindFirstBeat(early), 14);
  // Loud to the end: the last beat.
  EXPECT_EQ(song.detector.FindLastBeat(song.beats),
            static_cast<std::int32_t>(song.beats.size()) - 1);
}

// The music stops near 100 s: the score of the last step peaks on beat 199 (99.5 s) until beat
// 200 keeps enough power to come within 0.15 of it (stepping forward, from 100.07 s) or to peak
// itself (100.08 s).
TEST(DownbeatDetector, LastBeatIsTheLastStrongStepDown) {
  struct Case {
    double leave;
    std::int32_t last;
  };
  for (const Case& c :
       {Case{100.00, 199}, Case{100.06, 199}, Case{100.07, 200}, Case{100.08, 200}}) {
    SCOPED_TRACE(c.leave);
    Song song(120, 0.0, c.leave);
    EXPECT_EQ(song.detector.FindLastBeat(song.beats), c.last);
  }
}

// The score against a double-precision evaluation of its formula, for both searches: the signals
// normalised by their rms, X = T × P³, the 16-tap kernel, the padding, and the weighted P and T.
TEST(DetectionSignal, ScoreFollowsItsFormula) {
  std::vector<float> t(40), p(40);
  for (std::size_t m = 0; m < 40; ++m) {
    t[m] = static_cast<float>(0.5 + 0.4 * std::sin(0.7 * m));
    p[m] = static_cast<float>(0.3 + 0.25 * std::cos(1.3 * m));
  }
  for (const DetectionSignal::Settings* settings :
       {&DetectionSignal::kFirstBeat, &DetectionSignal::kLastBeat}) {
    DetectionSignal signal(*settings);
    ASSERT_TRUE(signal.Compute(t, p));
    double rmsT = 0, rmsP = 0;
    for (std::size_t m = 0; m < 40; ++m) {
      rmsT += static_cast<double>(t[m]) * t[m];
      rmsP += static_cast<double>(p[m]) * p[m];
    }
    rmsT = std::sqrt(rmsT / 40);
    rmsP = std::sqrt(rmsP / 40);
    const std::size_t pad = settings->padding;
    ASSERT_EQ(signal.score().size(), 40 - 15 + pad);
    for (std::size_t m = 0; m < signal.score().size(); ++m) {
      double conv = 0;
      if (m >= pad) {
        for (std::size_t k = 0; k < 16; ++k) {
          conv +=
              settings->kernel[k] * (t[m - pad + k] / rmsT) * std::pow(p[m - pad + k] / rmsP, 3);
        }
      }
      const double expected = conv * settings->scale + settings->powerWeight * p[m] / rmsP +
                              settings->transientWeight * t[m] / rmsT;
      EXPECT_NEAR(signal.score()[m], expected, 1e-5) << m;
    }
    // Peaks: local maxima within the threshold (0.35 first, 0.9 last) of the largest score.
    const std::vector<float>& score = signal.score();
    const float top = *std::max_element(score.begin(), score.end());
    const std::vector<float> strength = PeakStrengths(score);
    std::vector<std::size_t> expectedPeaks;
    for (std::size_t m = 0; m < score.size(); ++m) {
      if (strength[m] > 0 && score[m] > top - settings->peakThreshold) expectedPeaks.push_back(m);
    }
    EXPECT_EQ(signal.FindPeaks(), expectedPeaks);
    EXPECT_FALSE(expectedPeaks.empty());
  }
  EXPECT_EQ(DetectionSignal::kFirstBeat.peakThreshold, 0.35f);
  EXPECT_EQ(DetectionSignal::kLastBeat.peakThreshold, 0.9f);
  EXPECT_EQ(DetectionSignal::kLastBeat.kernel[7], 0.15f);
  EXPECT_EQ(DetectionSignal::kLastBeat.kernel[8], -0.15f);
  // Fewer than 16 values are not scored.
  DetectionSignal signal(DetectionSignal::kFirstBeat);
  EXPECT_FALSE(signal.Compute(std::vector<float>(15, 1.0f), std::vector<float>(15, 1.0f)));
}

TEST(DownbeatDetector, ShortSongsAndFewBeatsKeepTheDefaults) {
  Song shortSong(59, 6.0, 1000);
  EXPECT_EQ(shortSong.detector.FindFirstBeat(shortSong.beats), 0);
  EXPECT_EQ(shortSong.detector.FindLastBeat(shortSong.beats),
            static_cast<std::int32_t>(shortSong.beats.size()) - 1);

  Song song(120, 6.0, 100.0);
  const std::vector<double> few{1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0};  // fewer than 8 beats to score
  EXPECT_EQ(song.detector.FindFirstBeat(few), 0);
  EXPECT_EQ(song.detector.FindLastBeat(few), 6);
  const std::vector<double> allEarly{-3.0, -2.0, -1.0};
  EXPECT_EQ(song.detector.FindFirstBeat(allEarly), 0);
}

}  // namespace
}  // namespace corvane::analysis

namespace corvane::analysis {
namespace {

// Silence with transients only: beat 0 a local maximum of the score below 0.12, so the back-off
// moves to the padding before it and the first beat comes out as −1 (which the analyser, comparing
// as unsigned numbers, replaces by its defaults).
TEST(DownbeatDetector, FirstBeatCanComeOutAsMinusOne) {
  DownbeatDetector detector(kFrameRate, kDetectionRate);
  std::vector<float> power(120 * 86, 0.0f), transient(2 * power.size(), 25.0f);
  std::fill(transient.begin(), transient.begin() + 13, 12.5f);      // beat 0 reads samples 0 … 12
  std::fill(transient.begin() + 74, transient.begin() + 99, 5.0f);  // beat 1 reads 74 … 98
  detector.AddPowerSignal(power.data(), power.size());
  detector.AddTransientSignal(transient.data(), transient.size());
  std::vector<double> beats;
  for (double t = 0; t < 120; t += 0.5) beats.push_back(t);
  const std::int32_t first = detector.FindFirstBeat(beats);
  EXPECT_EQ(first, -1);
  const std::int32_t last = detector.FindLastBeat(beats);
  EXPECT_LE(static_cast<std::uint32_t>(last), static_cast<std::uint32_t>(first));
}

}  // namespace
}  // namespace corvane::analysis
