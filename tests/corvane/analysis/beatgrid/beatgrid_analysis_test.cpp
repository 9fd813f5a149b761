// Beat lists to tempo maps: the literal map with its refusals, and the simplified map's segments,
// candidates, merging and limits, checked against the candidate search done the slow literal way.
#include "corvane/analysis/beatgrid/beatgrid_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <random>

#include "support/log_capture.h"

namespace corvane::analysis {
namespace {

using Segment = BeatgridAnalysis::BeatSegment;
using musical_theory::TempoMap;
using musical_theory::TempoMarker;

// Each beat is computed from its index instead of by adding up intervals, so rounding doesn't
// build up along the list. With a start of 0.25 and an interval of 0.5 the times are exact.
std::vector<double> RegularBeats(std::size_t n, double start, double interval) {
  std::vector<double> t(n);
  for (std::size_t i = 0; i < n; ++i) t[i] = start + static_cast<double>(i) * interval;
  return t;
}

// Every tempo positive and finite, every marker a quarter note, the signature 4/4 at the start.
void ExpectWellFormed(const TempoMap& map) {
  // A failed ASSERT returns from this helper only, and the calling test goes on. It has to come
  // first because the last check reads marker 0.
  ASSERT_FALSE(map.GetTempoMarkers().empty());
  for (const TempoMarker& m : map.GetTempoMarkers()) {
    EXPECT_TRUE(std::isfinite(m.bpm) && m.bpm > 0.0) << m.seconds << ": " << m.bpm;
    EXPECT_EQ(m.beatNoteValue, 0.25);
  }
  ASSERT_EQ(map.GetTimeSignatureMarkers().size(), 1u);
  EXPECT_EQ(map.GetTimeSignatureMarkers()[0].timeSignature, musical_theory::DefaultTimeSignature);
  EXPECT_EQ(map.GetTimeSignatureMarkers()[0].seconds, map.GetTempoMarkers()[0].seconds);
}

// --- The literal method: every candidate measured on its own, conflicts removed by scanning all
// later candidates for every survivor, merging as the steps are written.

double LiteralError(const std::vector<double>& t, std::uint64_t i, std::uint64_t j) {
  // Mean distance of beats i to j from the straight line through those two beats. Needs i < j:
  // equal indices would divide by zero, and the unsigned difference would wrap for i > j. For 0,
  // 0.5, 1.1, 1.5, 2 the step is 0.5, only the third beat is off, by 0.1, and the result is 0.1 /
  // 4 = 0.025.
  const double a = (t[j] - t[i]) / static_cast<double>(j - i);
  double sum = 0.0;
  // Beat j is left out of the sum because the line passes through it, yet the divisor is still the
  // number of intervals.
  for (std::uint64_t k = 0; k < j - i; ++k)
    sum += std::fabs(t[i] + static_cast<double>(k) * a - t[i + k]);
  // Results are compared for exact equality, so keep the multiplication by the reciprocal: sum /
  // (j - i) can round differently in the last bit.
  return (1.0 / static_cast<double>(j - i)) * sum;
}

// Returns the merges that survive, best first. A candidate runs from the first beat of one segment
// to the last beat of a later one, so it covers at least two segments, and m segments give m(m -
// 1)/2 candidates.
std::vector<Segment> LiteralQueue(const std::vector<Segment>& segments,
                                  const std::vector<double>& t) {
  std::vector<Segment> candidates;
  for (std::size_t p = 0; p < segments.size(); ++p) {
    for (std::size_t q = p + 1; q < segments.size(); ++q) {
      candidates.push_back(
          BeatgridAnalysis::MeasureSegment(t, segments[p].first, segments[q].last));
    }
  }
  // Smallest error first, and the longer run among equal errors. Candidates equal in both keep the
  // order of the loops above, which needs the stable sort; a plain sort could leave them in
  // another order than the one compared against.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Segment& a, const Segment& b) {
    if (a.error != b.error) return a.error < b.error;
    return a.last - a.first > b.last - b.first;
  });
  std::list<Segment> list(candidates.begin(), candidates.end());
  // A survivor removes only candidates behind it, so a better one is never lost to a worse one.
  for (auto c = list.begin(); c != list.end(); ++c) {
    for (auto d = std::next(c); d != list.end();) {
      // Strict comparisons let candidates share an end beat, and let a later one enclose an
      // earlier one. After 4..12, the candidate 0..8 goes because 8 lies inside, while 12..20 and
      // 0..20 stay.
      const bool inside =
          (d->first > c->first && d->first < c->last) || (d->last > c->first && d->last < c->last);
      d = inside ? list.erase(d) : std::next(d);
    }
  }
  return {list.begin(), list.end()};
}

// Expected segments of the simplified map. Stretches without any duration get no special treatment
// here, so the beats passed in must give every group a positive length. WanderingBeats does so
// with the jitter and grid used for this comparison.
std::vector<Segment> LiteralSegments(const std::vector<double>& t) {
  std::vector<Segment> segments =
      BeatgridAnalysis::SplitIntoSegments(t, BeatgridAnalysis::GroupSize(t.size()));
  const std::vector<Segment> queue =
      segments.size() < 2 ? std::vector<Segment>{} : LiteralQueue(segments, t);
  // Puts a candidate in place of the segments it covers. With groups 0..4, 4..8, 8..12 and 12..16,
  // candidate 4..12 overwrites the second, erases the third and stops at the fourth, which starts
  // on its last beat. The list therefore still runs from beat to beat without gaps.
  auto apply = [&segments](const Segment& c) {
    auto at = std::find_if(segments.begin(), segments.end(),
                           [&](const Segment& s) { return s.first == c.first; });
    if (at == segments.end()) return;
    *at = c;
    ++at;
    while (at != segments.end() && at->first > c.first && at->first < c.last)
      at = segments.erase(at);
  };
  // The queue is sorted by error, so the first loop takes every candidate up to 0.004 s. The
  // second continues from the same position with worse ones, but only until 128 segments are left.
  std::size_t front = 0;
  while (front < queue.size() && queue[front].error <= 0.004) apply(queue[front++]);
  while (segments.size() > 128 && front < queue.size()) apply(queue[front++]);
  return segments;
}

// Beats whose tempo wanders and jitters, on a coarse time grid so that equal errors occur.
std::vector<double> WanderingBeats(std::mt19937& random, std::size_t n, double jitter,
                                   double grid) {
  // The engine is passed by reference, so successive calls give different lists and adding a draw
  // changes all later ones. The standard fixes the output of mt19937 but not how the distributions
  // map it, so the values may differ between standard libraries.
  std::uniform_real_distribution<double> noise(-jitter, jitter);
  std::uniform_real_distribution<double> change(-0.02, 0.02);
  std::vector<double> t;
  double time = 1.0, interval = 0.5;
  for (std::size_t i = 0; i < n; ++i) {
    // The tempo changes at beat 0 too and then every 37 beats, which doesn't line up with groups
    // of 4 or 8.
    if (i % 37 == 0) interval = std::clamp(interval + change(random), 0.3, 0.8);
    // The noise is added to the beat and not to the running time, so it doesn't accumulate.
    double beat = time + noise(random);
    if (grid > 0.0) beat = std::round(beat / grid) * grid;
    // Keeps the list sorted when noise or rounding would put a beat before its predecessor; the
    // two then coincide.
    if (!t.empty()) beat = std::max(beat, t.back());
    t.push_back(beat);
    time += interval;
  }
  return t;
}

TEST(BeatgridAnalysis, MeasuresSegmentsAgainstTheLineThroughTheirEnds) {
  const std::vector<double> t{0.0, 0.5, 1.1, 1.5, 2.0};
  const Segment s = BeatgridAnalysis::MeasureSegment(t, 0, 4);
  EXPECT_EQ(s.first, 0u);
  EXPECT_EQ(s.last, 4u);
  EXPECT_EQ(s.start, 0.0);
  EXPECT_DOUBLE_EQ(s.bpm, 120.0);
  // Only beat 2 leaves the line of 0.5 s per beat, by 0.1 s, and the mean is taken over four
  // intervals.
  EXPECT_NEAR(s.error, 0.1 / 4, 1e-15);
  const Segment flat = BeatgridAnalysis::MeasureSegment({1.0, 1.0, 1.0}, 0, 2);
  // Two intervals in no time would divide by zero; the tempo is reported as 0 instead.
  EXPECT_EQ(flat.bpm, 0.0);
  EXPECT_EQ(flat.error, 0.0);
  struct Invalid {
    std::vector<double> t;
    std::uint64_t i, j;
  };
  // An empty list, equal indices, reversed indices, an end one past the last beat, and both
  // indices out of range. The largest double as error places such a segment behind any with a
  // finite smaller error.
  for (const Invalid& c : {Invalid{{}, 0, 1}, Invalid{t, 2, 2}, Invalid{t, 3, 1}, Invalid{t, 0, 5},
                           Invalid{t, 5, 6}}) {
    const Segment bad = BeatgridAnalysis::MeasureSegment(c.t, c.i, c.j);
    EXPECT_EQ(bad.start, 0.0);
    EXPECT_EQ(bad.bpm, 0.0);
    EXPECT_EQ(bad.error, std::numeric_limits<double>::max());
  }
}

TEST(BeatgridAnalysis, ChoosesGroupSizesThatLeaveAtMostAThousandSegments) {
  struct Case {
    std::uint64_t beats, group;
  };
  // The size doubles from 4 until beats / size is at most 1000: 4000 / 4 just fits, 4001 needs 8,
  // and 64001 is one beat too many for 64.
  const Case cases[] = {{2, 4},    {10, 4},    {4000, 4}, {4001, 8},
                        {8000, 8}, {8001, 16}, {5400, 8}, {64001, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.beats);
    EXPECT_EQ(BeatgridAnalysis::GroupSize(c.beats), c.group);
  }
  const auto ten = BeatgridAnalysis::SplitIntoSegments(RegularBeats(10, 0.0, 0.5), 4);
  // Neighbouring groups share their boundary beat. Ten beats have nine intervals, split 4 + 4 + 1,
  // so the last group is short.
  ASSERT_EQ(ten.size(), 3u);
  EXPECT_EQ(std::make_pair(ten[0].first, ten[0].last),
            std::make_pair(std::uint64_t{0}, std::uint64_t{4}));
  EXPECT_EQ(std::make_pair(ten[1].first, ten[1].last),
            std::make_pair(std::uint64_t{4}, std::uint64_t{8}));
  EXPECT_EQ(std::make_pair(ten[2].first, ten[2].last),
            std::make_pair(std::uint64_t{8}, std::uint64_t{9}));
  const auto many = BeatgridAnalysis::SplitIntoSegments(RegularBeats(4001, 0.0, 0.5), 8);
  // 4001 beats have 4000 intervals, which 8 divides evenly into 500 groups with no short one at
  // the end.
  ASSERT_EQ(many.size(), 500u);
  EXPECT_EQ(many.back().first, 3992u);
  EXPECT_EQ(many.back().last, 4000u);
}

TEST(BeatgridAnalysis, MeasuresEveryCandidateExactlyAsOnItsOwn) {
  std::mt19937 random(7);
  // These lengths give 2, 10, 51 and 500 segments; 203 beats end in a short group of two
  // intervals, and 4001 beats use groups of 8.
  for (std::size_t n : {9u, 41u, 203u, 4001u}) {
    SCOPED_TRACE(n);
    const std::vector<double> t = WanderingBeats(random, n, 0.01, 0.0);
    const auto segments = BeatgridAnalysis::SplitIntoSegments(t, BeatgridAnalysis::GroupSize(n));
    const auto candidates = BeatgridAnalysis::MeasureCandidates(segments, t);
    ASSERT_EQ(candidates.size(), segments.size() * (segments.size() - 1) / 2);
    const std::size_t m = segments.size();
    const std::size_t step = n > 1000 ? 17 : 1;  // a sample of the large list
    for (std::size_t p = 0; p < m; ++p) {
      for (std::size_t q = p + 1; q < m; q += step) {
        // Position of pair (p, q) when the pairs are listed row by row, row p holding m - p - 1 of
        // them. For m = 4 and pair (1, 3): 1 * 6 / 2 = 3 entries precede row 1, plus 1 within it,
        // so index 4.
        const std::size_t index = p * (2 * m - p - 1) / 2 + (q - p - 1);
        const Segment expected =
            BeatgridAnalysis::MeasureSegment(t, segments[p].first, segments[q].last);
        // Exact on purpose: a difference in the last bit of an error can reorder candidates and so
        // change which merges survive.
        ASSERT_EQ(candidates[index], expected) << p << ", " << q;
        ASSERT_EQ(candidates[index].error, LiteralError(t, segments[p].first, segments[q].last));
      }
    }
  }
}

TEST(BeatgridAnalysis, RemovesConflictsExactlyAsTheLiteralScan) {
  std::mt19937 random(2026);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    // 5 to 704 beats, always in groups of 4. The shortest list has a single segment and no
    // candidates; lists above 513 beats have more than 128 segments, so the limit comes into play
    // as well.
    const std::size_t n = 5 + random() % 700;
    // Jitter cycles through 0, 10 and 20 ms while the grid alternates, so all six combinations
    // occur.
    const double jitter = (trial % 3) * 0.01;
    const double grid = trial % 2 == 0 ? 0.01 : 0.0;  // a coarse grid makes equal errors
    const std::vector<double> t = WanderingBeats(random, n, jitter, grid);
    const auto segments = BeatgridAnalysis::SplitIntoSegments(t, BeatgridAnalysis::GroupSize(n));
    const std::deque<Segment> fast = BeatgridAnalysis::FindMergeCandidates(segments, t);
    const std::vector<Segment> literal =
        segments.size() < 2 ? std::vector<Segment>{} : LiteralQueue(segments, t);
    ASSERT_EQ(std::vector<Segment>(fast.begin(), fast.end()), literal);

    // The queue alone doesn't show how it is applied, so the finished map is compared too, marker
    // by marker.
    const std::vector<Segment> expected = LiteralSegments(t);
    const auto map = BeatgridAnalysis::BeatsToSimplifiedTempoMap(t);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->GetTempoMarkers().size(), expected.size());
    for (std::size_t s = 0; s < expected.size(); ++s) {
      EXPECT_EQ(map->GetTempoMarkers()[s].seconds, expected[s].start);
      EXPECT_EQ(map->GetTempoMarkers()[s].bpm, expected[s].bpm);
    }
    ExpectWellFormed(*map);
  }
}

TEST(BeatgridAnalysis, SimplifiedMapsOfRegularDriftingAndShortBeatLists) {
  {
    const auto two = BeatgridAnalysis::BeatsToSimplifiedTempoMap({3.0, 3.5});
    ASSERT_NE(two, nullptr);
    ASSERT_EQ(two->GetTempoMarkers().size(), 1u);
    EXPECT_EQ(two->GetTempoMarkers()[0].seconds, 3.0);
    EXPECT_DOUBLE_EQ(two->GetTempoMarkers()[0].bpm, 120.0);
    ExpectWellFormed(*two);
  }
  // Evenly spaced beats fit every candidate, so the longest one, spanning the whole list, is first
  // among equal errors and leaves one marker from 3 or 500 groups.
  for (std::size_t n : {10u, 4001u}) {
    SCOPED_TRACE(n);
    const auto regular = BeatgridAnalysis::BeatsToSimplifiedTempoMap(RegularBeats(n, 0.25, 0.5));
    ASSERT_NE(regular, nullptr);
    ASSERT_EQ(regular->GetTempoMarkers().size(), 1u);
    EXPECT_EQ(regular->GetTempoMarkers()[0].seconds, 0.25);
    EXPECT_NEAR(regular->GetTempoMarkers()[0].bpm, 120.0, 1e-9);
  }
  // Jitter of ±40 ms: no candidate is within 0.004 s, so 150 groups are merged down to 128.
  std::mt19937 random(11);
  const std::vector<double> drifting = WanderingBeats(random, 601, 0.04, 0.0);
  const auto segments = BeatgridAnalysis::SplitIntoSegments(drifting, 4);
  ASSERT_EQ(segments.size(), 150u);
  const auto queue = BeatgridAnalysis::FindMergeCandidates(segments, drifting);
  ASSERT_FALSE(queue.empty());
  // The front has the smallest error, so this shows that no merge is made for accuracy and that
  // the limit alone brings the count down.
  EXPECT_GT(queue.front().error, 0.004);
  const auto map = BeatgridAnalysis::BeatsToSimplifiedTempoMap(drifting);
  ASSERT_NE(map, nullptr);
  // A merge over k segments removes k - 1, so a wide one could jump below 128. With this list the
  // count lands on it exactly.
  EXPECT_EQ(map->GetTempoMarkers().size(), 128u);
  ExpectWellFormed(*map);

  test::LogCapture log;
  EXPECT_EQ(BeatgridAnalysis::BeatsToSimplifiedTempoMap({1.0}), nullptr);
  EXPECT_EQ(BeatgridAnalysis::BeatsToSimplifiedTempoMap({}), nullptr);
  EXPECT_EQ(
      log.Texts(google::GLOG_ERROR, "Analysis"),
      std::vector<std::string>(2, "Number of beats is insufficient to create a tempo map from."));
}

TEST(BeatgridAnalysis, SimplifiedMapsNeverCarryATempoOfZero) {
  test::LogCapture log;
  // The first group of beats lies on one time: it joins the next run instead of giving 0 BPM.
  std::vector<double> t(5, 2.0);
  // The five equal beats form the whole first group, 0..4, so it spans no time.
  for (int i = 1; i <= 20; ++i) t.push_back(2.0 + 0.5 * i);
  const auto map = BeatgridAnalysis::BeatsToSimplifiedTempoMap(t);
  ASSERT_NE(map, nullptr);
  ExpectWellFormed(*map);
  EXPECT_EQ(map->GetTempoMarkers()[0].seconds, 2.0);
  // A run of equal beats in the middle joins its predecessor.
  std::vector<double> middle = RegularBeats(40, 0.0, 0.5);
  // With the 40th beat this makes ten equal beats, 39 to 48, so the groups 40..44 and 44..48 both
  // have no duration.
  std::vector<double> stall(9, middle.back());
  middle.insert(middle.end(), stall.begin(), stall.end());
  for (int i = 1; i <= 4; ++i) middle.push_back(middle.back() + 0.37);
  const auto joined = BeatgridAnalysis::BeatsToSimplifiedTempoMap(middle);
  ASSERT_NE(joined, nullptr);
  ExpectWellFormed(*joined);
  EXPECT_EQ(log.Count(google::GLOG_ERROR, "MusicalTheory"), 0);
  // Beats that span no time at all give no map.
  EXPECT_EQ(BeatgridAnalysis::BeatsToSimplifiedTempoMap(std::vector<double>(12, 4.0)), nullptr);
  // Twelve beats are enough by count; with no time between them they are refused with the same
  // message as a list that is too short.
  EXPECT_TRUE(
      log.Contains(google::GLOG_ERROR,
                   "[Analysis] Number of beats is insufficient to create a tempo map from."));
}

TEST(BeatgridAnalysis, LiteralMapsHaveOneMarkerPerPositiveInterval) {
  test::LogCapture log;
  const TempoMap map = BeatgridAnalysis::BeatsToTempoMap({{1.0, 1.5, 1.5, 2.0}, 0, 3, 120.0});
  // The intervals are 0.5, 0 and 0.5: the empty one gets no marker, and the last beat only closes
  // the final interval.
  ASSERT_EQ(map.GetTempoMarkers().size(), 2u);
  EXPECT_EQ(map.GetTempoMarkers()[0].seconds, 1.0);
  EXPECT_EQ(map.GetTempoMarkers()[0].bpm, 120.0);
  EXPECT_EQ(map.GetTempoMarkers()[1].seconds, 1.5);
  EXPECT_EQ(map.GetTempoMarkers()[1].bpm, 120.0);
  ExpectWellFormed(map);

  const TempoMap varying =
      BeatgridAnalysis::BeatsToTempoMap({{0.5, 1.0, 1.4, 2.0, 2.6}, 0, 4, 100.0});
  ASSERT_EQ(varying.GetTempoMarkers().size(), 4u);
  // From the intervals 0.5, 0.4, 0.6 and 0.6. The last two are equal and still get a marker each,
  // since this map merges nothing.
  const double expected[] = {120.0, 60.0 / 0.4, 60.0 / 0.6, 60.0 / 0.6};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_NEAR(varying.GetTempoMarkers()[i].bpm, expected[i], 1e-9) << i;

  // A zero first interval joins the next one rather than starting at 0 BPM.
  const TempoMap leading = BeatgridAnalysis::BeatsToTempoMap({{1.0, 1.0, 1.5, 2.0}, 0, 3, 120.0});
  ASSERT_EQ(leading.GetTempoMarkers().size(), 2u);
  EXPECT_EQ(leading.GetTempoMarkers()[0].seconds, 1.0);
  EXPECT_EQ(leading.GetTempoMarkers()[0].bpm, 120.0);
  EXPECT_EQ(leading.GetTempoMarkers()[1].seconds, 1.5);
  EXPECT_EQ(leading.GetTempoMarkers()[1].bpm, 120.0);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(BeatgridAnalysis, LiteralMapsFallBackToTheConstantTempoOnBadInput) {
  const std::string sorted = "Beats are required to be sorted to convert to a tempo map.";
  const std::string few = "At least 2 beats are required to derive tempo data from beats.";
  const std::string bpm = "Beatgrid BPM cannot be invalid";
  struct Case {
    BeatgridResult result;
    std::vector<std::string> lines;
    double tempo;
  };
  // NaN compares false with everything, so a test for "next < previous" would let it through; the
  // list must still be reported as unsorted.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The order of the messages counts: too few beats comes before an invalid BPM, and an invalid
  // BPM before unsorted beats. An invalid BPM alone is enough for the fallback, even where the
  // beats 1.0 and 2.0 would give 60.
  const Case cases[] = {
      {{{2.0, 1.0}, 0, 1, 90.0}, {sorted}, 90.0},
      {{{1.0}, 0, 0, 90.0}, {few}, 90.0},
      {{{}, -1, -1, 0.0}, {few, bpm}, 120.0},  // no usable BPM: the constant map at 120
      {{{1.0, 2.0}, 0, 1, 0.0}, {bpm}, 120.0},
      {{{2.0, 1.0}, 0, 1, 0.0}, {bpm, sorted}, 120.0},
      {{{1.0, nan, 2.0}, 0, 2, 80.0}, {sorted}, 80.0},
      {{{1.0, 1.0, 1.0}, 0, 2, 80.0}, {few}, 80.0},  // no positive interval
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    // A new capture for each case, so that messages of earlier cases aren't counted again.
    test::LogCapture log;
    const TempoMap map = BeatgridAnalysis::BeatsToTempoMap(c.result);
    EXPECT_EQ(log.Texts(google::GLOG_ERROR, "Analysis"), c.lines);
    EXPECT_EQ(log.Count(google::GLOG_ERROR, "MusicalTheory"), 0);
    ASSERT_EQ(map.GetTempoMarkers().size(), 1u);
    // The constant map starts at 0, not at the first beat as the maps made from beats do.
    EXPECT_EQ(map.GetTempoMarkers()[0].seconds, 0.0);
    EXPECT_EQ(map.GetTempoMarkers()[0].bpm, c.tempo);
    ExpectWellFormed(map);
  }
}

}  // namespace
}  // namespace corvane::analysis
