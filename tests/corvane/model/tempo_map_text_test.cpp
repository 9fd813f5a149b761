// The tempo-map text of the source song and the conversion for beatgrid editing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/metadata/blobs/base64.h"
#include "corvane/metadata/blobs/beatgrid_tempo_map.h"
#include "corvane/metadata/blobs/tempo_map_blob.h"
#include "corvane/model/source_song.h"
#include "support/log_capture.h"

namespace corvane::quillfin::model {
namespace {

using musical_theory::TempoMap;
using musical_theory::TempoMarker;
using musical_theory::TimeSignature;
using musical_theory::TimeSignatureMarker;

// Expected when the text holds a compatible map and also when it holds no map. It does not mean
// that the conversion failed.
constexpr const char* kOnlyIncompatible =
    "[Model] Only incompatible tempo maps should be converted.";
// Expected with an empty result, when a map was read but no grid could be made from it.
constexpr const char* kCleared =
    "[Model] Could not convert existing beatgrid for editing. Beatgrid has been cleared.";

// A map with one marker per beat whose tempo wanders, which the beatgrid format cannot hold.
TempoMap WanderingMap(int markers) {
  // The tempo offsets combine i % 7 and i % 3, so the pattern repeats after 21 markers and stays
  // between 110 BPM (i = 14) and 138 BPM (i = 6). The first three markers have 120, 118 and 116
  // BPM.
  std::vector<TempoMarker> tempo;
  double seconds = 0.0;
  for (int i = 0; i < markers; ++i) {
    const double bpm = 120.0 + (i % 7) * 3.0 - (i % 3) * 5.0;
    TempoMarker marker;
    marker.seconds = seconds;
    marker.bpm = bpm;
    marker.beatNoteValue = 0.25;
    tempo.push_back(marker);
    // One beat at this marker's own tempo leads to the next marker, so marker 1 lies at 0.5 s and
    // marker 2 at 0.5 + 60/118, about 1.008 s.
    seconds += 60.0 / bpm;
  }
  TimeSignatureMarker signature;
  TempoMap map(std::move(tempo), {signature});
  // The markers were filled in with seconds only, so the ticks have to be derived before the map
  // is used.
  map.RecomputeTicks();
  return map;
}

// Both the empty text and the word "undefined" stand for no map. A null map is written as the
// empty text, so it reads back as null.
TEST(TempoMapText, NoMapTexts) {
  EXPECT_EQ(SourceSong::ParseTempoMap(""), nullptr);
  EXPECT_EQ(SourceSong::ParseTempoMap("undefined"), nullptr);
  EXPECT_EQ(SourceSong::SerializeTempoMap(nullptr), "");
}

TEST(TempoMapText, RoundTripKeepsTheMarkers) {
  const TempoMap map = WanderingMap(40);
  const std::string text = SourceSong::SerializeTempoMap(&map);
  EXPECT_EQ(text, metadata::SerializeTempoMapText(map));
  EXPECT_EQ(text.back(), '\n');  // the stored layout: lines of 72 and a final line feed
  const auto read = SourceSong::ParseTempoMap(text);
  // The asserting form stops the test here, because the lines below dereference the pointer.
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetTempoMarkers(), map.GetTempoMarkers());
  EXPECT_EQ(read->GetTimeSignatureMarkers(), map.GetTimeSignatureMarkers());
}

TEST(TempoMapText, DamagedTextsGiveNone) {
  const TempoMap map(120.0, 0.25, TimeSignature());
  metadata::Bytes blob = metadata::SerializeTempoMap(map);
  metadata::Bytes version_two = blob;
  // Changing the first byte alone is enough to make the blob unreadable, though the rest is
  // intact.
  version_two[0] = 2;
  const metadata::Bytes truncated(blob.begin(), blob.begin() + blob.size() / 2);
  // The first text fails as base64. The other three are well-formed base64 whose bytes are not a
  // readable map.
  const std::string texts[] = {
      "!!!! not base64 ####",
      metadata::Base64Text(version_two),
      metadata::Base64Text(truncated),
      metadata::Base64Text(metadata::Bytes(3, 0xff)),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(SourceSong::ParseTempoMap(text), nullptr);
  }
}

TEST(TempoMapText, ConversionWithTheDownbeatPastTheMarkersClearsTheGrid) {
  const TempoMap map = WanderingMap(10);
  corvane::test::LogCapture log;
  // Ten markers have the indices 0 to 9, so downbeat 10 is the first index out of range.
  EXPECT_EQ(SourceSong::ConvertTempoMapForEditing(SourceSong::SerializeTempoMap(&map), 10), "");
  EXPECT_TRUE(log.Contains(google::GLOG_WARNING, kCleared));
  EXPECT_FALSE(log.Contains(google::GLOG_WARNING, kOnlyIncompatible));
  // Clearing makes the last check depend on the second call's messages alone.
  log.Clear();
  EXPECT_EQ(SourceSong::ConvertTempoMapForEditing("undefined", 0), "");
  EXPECT_TRUE(log.Contains(google::GLOG_WARNING, kOnlyIncompatible));
}

TEST(TempoMapText, ACompatibleMapIsConvertedAllTheSame) {
  // Markers every bar of 4 beats at 120 BPM: a map the beatgrid format holds.
  std::vector<TempoMarker> markers;
  for (int i = 0; i < 8; ++i) {
    TempoMarker marker;
    // Four beats of 0.5 s make a bar of 2 s, so the markers lie at 0, 2, 4 and so on up to 14 s.
    marker.seconds = i * 2.0;
    marker.bpm = 120.0;
    marker.beatNoteValue = 0.25;
    markers.push_back(marker);
  }
  TempoMap map(std::move(markers), {TimeSignatureMarker()});
  map.RecomputeTicks();
  // Without this precondition the warning expected below would prove nothing about compatible
  // maps.
  ASSERT_TRUE(metadata::IsBeatgridCompatible(map));
  corvane::test::LogCapture log;
  const auto converted = SourceSong::ParseTempoMap(
      SourceSong::ConvertTempoMapForEditing(SourceSong::SerializeTempoMap(&map), 0));
  EXPECT_TRUE(log.Contains(google::GLOG_WARNING, kOnlyIncompatible));
  EXPECT_FALSE(log.Contains(google::GLOG_WARNING, kCleared));
  ASSERT_NE(converted, nullptr);
  EXPECT_DOUBLE_EQ(converted->GetTempoMarkers().front().seconds, 0.0);
}

TEST(TempoMapText, ALargeIncompatibleMapFitsTheBeatgridAfterConversion) {
  const TempoMap map = WanderingMap(200);
  // The map must start out incompatible, or the last check would hold without any conversion.
  ASSERT_FALSE(metadata::IsBeatgridCompatible(map));
  const auto converted = SourceSong::ParseTempoMap(
      SourceSong::ConvertTempoMapForEditing(SourceSong::SerializeTempoMap(&map), 0));
  ASSERT_NE(converted, nullptr);
  // The 200 markers have to shrink to 128 or fewer.
  EXPECT_LE(converted->GetTempoMarkers().size(), 128u);
  EXPECT_TRUE(metadata::IsBeatgridCompatible(*converted));
}

}  // namespace
}  // namespace corvane::quillfin::model
