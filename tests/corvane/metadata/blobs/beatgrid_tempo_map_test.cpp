/*
 * Covers the conversion between tempo maps and beatgrids in both directions. IsBeatgridCompatible
 * decides which maps can be stored, TempoMapToBeatgrid turns all markers but the last into
 * positions with beat counts and the last into the terminal marker with its tempo, and
 * BeatgridToTempoMap works the tempos out again. The random case chains all three and expects the
 * starting beatgrid back.
 */
#include <gtest/gtest.h>

#include <random>

#include "corvane/metadata/blobs/beatgrid_tempo_map.h"
#include "support/log_capture.h"

namespace corvane::metadata {
namespace {

using corvane::test::LogCapture;
using musical_theory::TempoMap;
using musical_theory::TimeSignature;

// At the default 120 BPM a second holds two beats, so the marker's time sets the beat count
// between the two: 2.0 gives 4 beats, 3.0 gives 6 and 1.999 gives 3.998. A beatgrid needs whole
// bars of four.
TempoMap TwoMarkers(double second, double bpm = 120) {
  TempoMap map(bpm, 0.25, TimeSignature(4, 4));
  map.AddTempoMarker(second, bpm, 0.25);
  return map;
}

TEST(BeatgridTempoMap, Compatibility) {
  TempoMap threeFourLater = TwoMarkers(2.0);
  threeFourLater.AddTimeSignatureMarker(1.0, TimeSignature(3, 4));
  TempoMap eighthBeats(120, 0.125, TimeSignature(4, 4));
  eighthBeats.AddTempoMarker(2.0, 120, 0.25);
  TempoMap lastBeatDiffers = TwoMarkers(2.0);
  lastBeatDiffers.AddTempoMarker(4.0, 120, 0.5);
  TempoMap many(120, 0.25, TimeSignature(4, 4));
  // With the marker the map starts with, these 127 make 128, the most that is accepted; each lies
  // 2 seconds, or four beats, after the one before.
  for (int i = 1; i < 128; ++i) many.AddTempoMarker(2.0 * i, 120, 0.25);
  TempoMap tooMany = many;
  tooMany.AddTempoMarker(2.0 * 128, 120, 0.25);
  const struct {
    const char* name;
    TempoMap map;
    bool compatible;
  } cases[] = {
      {"one marker", TempoMap(120, 0.25, TimeSignature(4, 4)), true},
      {"four beats", TwoMarkers(2.0), true},
      {"eight beats", TwoMarkers(4.0), true},
      {"3.998 beats", TwoMarkers(1.999), false},
      {"six beats", TwoMarkers(3.0), false},
      {"3/4 anywhere", threeFourLater, false},
      {"3/4 from the start", TempoMap(120, 0.25, TimeSignature(3, 4)), false},
      {"eighth-note beats", eighthBeats, false},
      {"last marker not examined", lastBeatDiffers, true},
      {"128 markers", many, true},
      {"129 markers", tooMany, false},
      // More beats than the blob's 32-bit count holds.
      {"2^34 beats", TwoMarkers(8589934592.0, 120), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBeatgridCompatible(c.map), c.compatible) << c.name;
}

TEST(BeatgridTempoMap, TempoMapToBeatgrid) {
  TempoMap map = TwoMarkers(2.0);
  // The second stretch lasts 8 seconds at 120 BPM, hence the 16 beats expected below. The 90 BPM
  // of this last marker end up as the terminal tempo.
  map.AddTempoMarker(10.0, 90, 0.25);
  const Beatgrid beatgrid = TempoMapToBeatgrid(map);
  ASSERT_EQ(beatgrid.markers.size(), 2u);
  EXPECT_EQ(beatgrid.markers[0], (BeatgridMarker{0.0f, 4}));
  EXPECT_EQ(beatgrid.markers[1], (BeatgridMarker{2.0f, 16}));
  EXPECT_EQ(beatgrid.terminalPosition, 10.0f);
  EXPECT_EQ(beatgrid.terminalBpm, 90.0f);

  LogCapture log;
  // An incompatible map gives an empty beatgrid and a logged error, so callers have to look at
  // IsEmpty.
  EXPECT_TRUE(TempoMapToBeatgrid(TwoMarkers(1.999)).IsEmpty());
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR,
                           "[Metadata] Tempo Map is not compatible with Corvane Beatgrid format. "
                           "Cannot serialise."));
}

TEST(BeatgridTempoMap, BeatgridToTempoMap) {
  Beatgrid beatgrid;
  // A listed marker stores no tempo; it follows from the distance to the next one: 8 beats in the
  // 4 seconds from 1.0 to 5.0 make 120 BPM.
  beatgrid.markers = {{1.0f, 8}};
  beatgrid.terminalPosition = 5.0f;
  beatgrid.terminalBpm = 120;
  const auto map = BeatgridToTempoMap(beatgrid);
  ASSERT_TRUE(map);
  const auto& tempos = map->GetTempoMarkers();
  ASSERT_EQ(tempos.size(), 2u);
  EXPECT_EQ(tempos[0].seconds, 1.0);
  EXPECT_EQ(tempos[0].bpm, 120.0);
  // One second at 120 BPM is two beats of 960 ticks each.
  EXPECT_EQ(tempos[0].ticks, 1920);  // tick 0 stays at 0 seconds
  EXPECT_EQ(tempos[1].seconds, 5.0);
  EXPECT_EQ(tempos[1].bpm, 120.0);
  EXPECT_EQ(tempos[1].beatNoteValue, 0.25);
  ASSERT_EQ(map->GetTimeSignatureMarkers().size(), 1u);
  EXPECT_EQ(map->GetTimeSignatureMarkers()[0].timeSignature, TimeSignature(4, 4));

  Beatgrid invalid = beatgrid;
  // The terminal marker now sits on the listed one, which leaves no time for its 8 beats, so no
  // map comes back.
  invalid.terminalPosition = 1.0f;
  EXPECT_FALSE(BeatgridToTempoMap(invalid));
  EXPECT_FALSE(BeatgridToTempoMap(Beatgrid()));
}

TEST(BeatgridTempoMap, OneMarkerBothWays) {
  // The last argument places the first marker at 0.75 seconds. Both 0.75 and 127.5 are exact as
  // float, so the values survive the narrowing.
  const TempoMap map(127.5, 0.25, TimeSignature(4, 4), 0.75);
  const Beatgrid beatgrid = TempoMapToBeatgrid(map);
  EXPECT_TRUE(beatgrid.markers.empty());
  EXPECT_EQ(beatgrid.terminalPosition, 0.75f);
  EXPECT_EQ(beatgrid.terminalBpm, 127.5f);
  const auto back = BeatgridToTempoMap(beatgrid);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->GetTempoMarkers().size(), 1u);
  EXPECT_EQ(back->GetTempoMarkers()[0].seconds, 0.75);
  EXPECT_EQ(back->GetTempoMarkers()[0].bpm, 127.5);
}

TEST(BeatgridTempoMap, RandomBeatgridsRoundTrip) {
  std::mt19937 random(23);
  for (int round = 0; round < 200; ++round) {
    Beatgrid beatgrid;
    float position = std::uniform_real_distribution<float>(-1, 5)(random);
    const int listed = static_cast<int>(random() % 128);
    for (int i = 0; i < listed; ++i) {
      // Beat counts are multiples of four, from 4 to 64, as the compatibility check below demands.
      // At most 127 listed markers keep the map within 128.
      beatgrid.markers.push_back({position, 4 * (1 + static_cast<std::uint32_t>(random() % 16))});
      position += std::uniform_real_distribution<float>(1, 20)(random);
    }
    beatgrid.terminalPosition = position;
    beatgrid.terminalBpm = std::uniform_real_distribution<float>(60, 200)(random);
    const auto map = BeatgridToTempoMap(beatgrid);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->GetTempoMarkers().size(), beatgrid.markers.size() + 1);
    ASSERT_TRUE(IsBeatgridCompatible(*map));
    EXPECT_EQ(TempoMapToBeatgrid(*map), beatgrid);
  }
}

}  // namespace
}  // namespace corvane::metadata
