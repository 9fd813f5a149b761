// Random tempo maps, built through the public changes, against an exact rational model of
// piecewise-constant tempo maps written in Python (tempo_map_reference.py beside this file).
#include <gtest/gtest.h>

#include <cmath>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/musical_theory/tempo_map.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::musical_theory {
namespace {

// Allowed only for times in seconds that come out of floating-point sums. Ticks, bar numbers and
// marker positions are compared exactly, so a conversion that is off by one tick still fails.
constexpr double kSecondsTolerance = 1e-9;

// Sends the script's standard output to a file in a temporary directory and returns that file
// split into lines. A non-zero exit is recorded with EXPECT, because ASSERT cannot be used in a
// function that returns a value; the caller then stops on its own check of the line count.
std::vector<std::string> RunReference(int seed, int count) {
  test::TempDir dir;
  const std::string output = dir / "reference.txt";
  const std::string command = std::string("/usr/bin/python3 ") + CORVANE_TEMPO_MAP_REFERENCE + " " +
                              std::to_string(seed) + " " + std::to_string(count) + " > " + output;
  EXPECT_EQ(test::Run(command), 0) << command;
  std::vector<std::string> lines;
  std::istringstream in(test::ReadFile(output));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ReferenceMaps : public ::testing::TestWithParam<int> {};

// Replays the reference as a small command language: the first word of a line picks the operation
// and the rest are its operands. "map" starts a new map, the "add" and "remove" lines change it,
// and the other lines compare its present state, so lines must run in order.
TEST_P(ReferenceMaps, EveryConversionAgreesWithTheReference) {
  const std::vector<std::string> lines = RunReference(GetParam(), 60);
  ASSERT_GT(lines.size(), 1000u);
  test::LogCapture capture;  // keeps the expected logging of unrepresentable beats out of the way
  std::unique_ptr<TempoMap> map;
  std::size_t tempoIndex = 0, signatureIndex = 0, maps = 0, checks = 0;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    // Lines with beats can carry long lists of times, so the trace is cut at 200 characters.
    SCOPED_TRACE("line " + std::to_string(n + 1) + ": " + lines[n].substr(0, 200));
    std::istringstream in(lines[n]);
    in.imbue(std::locale::classic());
    std::string op;
    in >> op;
    if (op == "map") {
      double bpm, bnv, start;
      unsigned num, den;
      in >> bpm >> bnv >> num >> den >> start;
      map = std::make_unique<TempoMap>(bpm, bnv, TimeSignature(num, den), start);
      // Marker lines carry no index. They are matched by position, so both counters must restart
      // with each new map.
      tempoIndex = signatureIndex = 0;
      ++maps;
      continue;
    }
    ASSERT_TRUE(map);
    if (op == "addtempo") {
      double s, bpm, bnv;
      in >> s >> bpm >> bnv;
      ASSERT_TRUE(map->AddTempoMarker(s, bpm, bnv));
    } else if (op == "remove") {
      double s;
      int merge;
      in >> s >> merge;
      ASSERT_TRUE(map->RemoveTempoMarker(s, merge != 0));
    } else if (op == "addts") {
      double s;
      unsigned num, den;
      in >> s >> num >> den;
      ASSERT_TRUE(map->AddTimeSignatureMarker(s, TimeSignature(num, den)));
    } else if (op == "marker") {
      double s;
      std::int64_t ticks;
      in >> s >> ticks;
      ASSERT_LT(tempoIndex, map->GetTempoMarkers().size());
      EXPECT_EQ(map->GetTempoMarkers()[tempoIndex].seconds, s);
      EXPECT_EQ(map->GetTempoMarkers()[tempoIndex].ticks, ticks);
      ++tempoIndex;
    } else if (op == "tsmarker") {
      double s;
      std::int64_t ticks;
      in >> s >> ticks;
      ASSERT_LT(signatureIndex, map->GetTimeSignatureMarkers().size());
      EXPECT_EQ(map->GetTimeSignatureMarkers()[signatureIndex].seconds, s);
      EXPECT_EQ(map->GetTimeSignatureMarkers()[signatureIndex].ticks, ticks);
      ++signatureIndex;
    } else if (op == "s2t") {
      double s;
      std::int64_t ticks;
      in >> s >> ticks;
      EXPECT_EQ(map->SecondsToTicks(s), ticks);
      ++checks;
    } else if (op == "t2s") {
      std::int64_t ticks;
      double s;
      in >> ticks >> s;
      EXPECT_NEAR(map->TicksToSeconds(ticks), s, kSecondsTolerance);
      ++checks;
    } else if (op == "bar") {
      std::int64_t ticks, start, number;
      in >> ticks >> start >> number;
      EXPECT_EQ(map->GetBarStart(ticks), start);
      EXPECT_EQ(map->GetBarNumber(ticks), number);
      ++checks;
    } else if (op == "beats") {
      double from, to;
      std::uint64_t first;
      std::size_t count;
      in >> from >> to >> first >> count;
      std::vector<double> expected(count);
      for (double& t : expected) in >> t;
      // A value no bar here is expected to reach. With no beats in the range there is no first
      // beat, so it is compared only when count is above zero.
      std::uint64_t beatInBar = 999;
      const std::vector<double> beats = map->GetBeatTimeStamps(from, to, &beatInBar);
      ASSERT_EQ(beats.size(), count);
      for (std::size_t i = 0; i < count; ++i) EXPECT_NEAR(beats[i], expected[i], kSecondsTolerance);
      if (count > 0) {
        EXPECT_EQ(beatInBar, first);
      }
      // The audio thread's form gives the same beats when the capacity suffices.
      std::vector<double> times;
      // One place more than expected, so a surplus beat would show up as written == count + 1
      // instead of being cut off by the capacity.
      times.reserve(count + 1);
      std::uint64_t rangeBeatInBar = 999;
      std::size_t written = 0;
      EXPECT_TRUE(map->GetBeatTimeStampsInRange(from, to, times, rangeBeatInBar, written));
      ASSERT_EQ(written, count);
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(times[i], beats[i]);
      if (count > 0) {
        EXPECT_EQ(rangeBeatInBar, first);
      }
      ++checks;
    } else if (op == "end") {
      // The marker lines only show that the listed markers exist; this comparison catches extra
      // ones in the map.
      EXPECT_EQ(tempoIndex, map->GetTempoMarkers().size());
      EXPECT_EQ(signatureIndex, map->GetTimeSignatureMarkers().size());
    } else {
      FAIL() << "unknown reference line";
    }
    // EXPECT failures do not leave the test by themselves, and later lines build on the same map,
    // so going on would only repeat the first error.
    if (HasFailure()) return;  // one broken map is enough to read
  }
  // Guards against a reference that ended early, which would otherwise pass with few comparisons.
  EXPECT_EQ(maps, 60u);
  EXPECT_GT(checks, 60u * 100u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReferenceMaps, ::testing::Values(1, 2, 3, 4));

}  // namespace
}  // namespace corvane::musical_theory
