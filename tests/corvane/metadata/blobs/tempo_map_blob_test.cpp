/*
 * Checks how a tempo map is stored as a big-endian blob and as Base64 text of that blob. A blob is
 * a version byte, a counted list of 33-byte tempo markers and a counted list of 18-byte
 * time-signature markers. Fixed vectors pin the layout, a table and a test of short data settle
 * which damaged blobs still give a map and which give null with a logged error, and random maps go
 * through the text form and back. Reading is tolerant where a list is missing or a signature is
 * cut, but strict about impossible numbers.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "corvane/metadata/blobs/base64.h"
#include "corvane/metadata/blobs/tempo_map_blob.h"
#include "hex.h"
#include "support/log_capture.h"

namespace corvane::metadata {
namespace {

using corvane::test::LogCapture;
using musical_theory::TempoMap;
using musical_theory::TempoMarker;
using musical_theory::TimeSignature;
using musical_theory::TimeSignatureMarker;
using test::Concat;
using test::Hex;

// One marker of each kind. The tempo marker holds seconds, ticks, the tempo 120 (405e...), the
// beat 0.25 (3fd0...) and an end byte; the signature marker holds seconds, ticks, and one byte
// each for 4 and 4.
const char* const kOneMarkerBlob =
    "01 00000001 0000000000000000 0000000000000000 405e000000000000 3fd0000000000000 01"
    "   00000001 0000000000000000 0000000000000000 04 04";

TEST(TempoMapBlob, GoldenVector) {
  const TempoMap map(120, 0.25, TimeSignature(4, 4));
  const Bytes blob = SerializeTempoMap(map);
  EXPECT_EQ(blob, Hex(kOneMarkerBlob));
  // 1 version byte, 4 + 33 for the tempo list and 4 + 18 for the signature list.
  EXPECT_EQ(blob.size(), 60u);
  const auto back = DeserializeTempoMap(blob);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, map);

  const std::string text = SerializeTempoMapText(map);
  // Base64 turns 60 bytes into exactly 80 characters, without padding.
  ASSERT_EQ(text.size(), 82u);  // 80 characters, a line feed after 72 and one at the end
  EXPECT_EQ(text[72], '\n');
  EXPECT_EQ(text.back(), '\n');
  // The decoder has to skip the line feeds, or the text could not give the blob back.
  EXPECT_EQ(Base64Decode(text), blob);
  const auto fromText = DeserializeTempoMapText(text);
  ASSERT_TRUE(fromText);
  EXPECT_EQ(*fromText, map);
}

// Two seconds at 120 beats a minute are four quarter beats, and these span 3840 ticks, the 0f00 in
// the blob. The markers of one kind follow each other directly after their own count.
TEST(TempoMapBlob, TwoMarkersOfEachKind) {
  TempoMarker first{0.0, 0, 120.0, 0.25, 0};
  TempoMarker second{2.0, 3840, 90.0, 0.25, 0};
  TimeSignatureMarker four{0.0, 0, TimeSignature(4, 4)};
  TimeSignatureMarker three{2.0, 3840, TimeSignature(3, 4)};
  const TempoMap map({first, second}, {four, three});
  EXPECT_EQ(SerializeTempoMap(map),
            Hex("01 00000002"
                "   0000000000000000 0000000000000000 405e000000000000 3fd0000000000000 01"
                "   4000000000000000 0000000000000f00 4056800000000000 3fd0000000000000 01"
                "   00000002"
                "   0000000000000000 0000000000000000 04 04"
                "   4000000000000000 0000000000000f00 03 04"));
}

TEST(TempoMapBlob, Reading) {
  // Whole markers of 33 and 18 bytes, from which the cases below cut or replace pieces.
  const Bytes tempo = Hex("0000000000000000 0000000000000000 405e000000000000 3fd0000000000000 01");
  const Bytes signature = Hex("0000000000000000 0000000000000000 03 04");
  // Uses 3/4 because 4/4 is what a damaged signature falls back to, so a signature that was really
  // read can be told from the fallback.
  const TempoMap threeFour({TempoMarker{0, 0, 120, 0.25, 0}},
                           {TimeSignatureMarker{0, 0, TimeSignature(3, 4)}});
  // The result for a signature that ends before its two numbers: the marker stays and becomes 4/4.
  const TempoMap fourFour(120, 0.25, TimeSignature(4, 4));
  const std::string invalid = "Invalid tempo map data.";
  // Tolerated are a different end byte, bytes after the last marker and a cut signature. Refused
  // are an unknown or missing version, a tempo list that ends early, times or tempos that are not
  // finite, tempos and beats that are not positive, a beat below one tick, and markers that go
  // back in time.
  const struct {
    const char* name;
    Bytes blob;
    const TempoMap* map;  // null: no tempo map
    std::string error;
  } cases[] = {
      {"whole", Concat({Hex("01 00000001"), tempo, Hex("00000001"), signature}), &threeFour, ""},
      {"other end byte",
       Concat({Hex("01 00000001"), Bytes(tempo.begin(), tempo.end() - 1), Hex("7f 00000001"),
               signature}),
       &threeFour, ""},
      {"bytes after the last marker",
       Concat({Hex("01 00000001"), tempo, Hex("00000001"), signature, Hex("ff ff")}), &threeFour,
       ""},
      {"signature cut after its ticks",
       Concat({Hex("01 00000001"), tempo, Hex("00000001"),
               Bytes(signature.begin(), signature.end() - 2)}),
       &fourFour, ""},
      {"version 2", Concat({Hex("02 00000001"), tempo}), nullptr, "Unknown tempo map version."},
      {"nothing", {}, nullptr, "Unknown tempo map version."},
      // Counts from the file are not believed: these end at once and allocate next to nothing.
      {"four billion tempo markers", Concat({Hex("01 ffffffff"), tempo}), nullptr, invalid},
      {"four billion in a few bytes", Hex("01 ffffffff 00 00 00"), nullptr, invalid},
      {"tempo marker cut", Concat({Hex("01 00000001"), Bytes(tempo.begin(), tempo.begin() + 20)}),
       nullptr, invalid},
      {"NaN time",
       Concat({Hex("01 00000001 7ff8000000000000"), Bytes(tempo.begin() + 8, tempo.end()),
               Hex("00000001"), signature}),
       nullptr, invalid},
      {"infinite tempo",
       Hex("01 00000001 0000000000000000 0000000000000000 7ff0000000000000 3fd0000000000000 01"),
       nullptr, invalid},
      {"tempo 0",
       Hex("01 00000001 0000000000000000 0000000000000000 0000000000000000 3fd0000000000000 01"),
       nullptr, invalid},
      {"negative tempo",
       Hex("01 00000001 0000000000000000 0000000000000000 c05e000000000000 3fd0000000000000 01"),
       nullptr, invalid},
      {"beat of 0",
       Hex("01 00000001 0000000000000000 0000000000000000 405e000000000000 0000000000000000 01"),
       nullptr, invalid},
      {"beat shorter than a tick",
       Hex("01 00000001 0000000000000000 0000000000000000 405e000000000000 3e112e0be826d695 01"),
       nullptr, invalid},
      {"markers out of order",
       Hex("01 00000002"
           "   4000000000000000 0000000000000f00 405e000000000000 3fd0000000000000 01"
           "   0000000000000000 0000000000000000 405e000000000000 3fd0000000000000 01"),
       nullptr, invalid},
      {"NaN signature time",
       Concat({Hex("01 00000001"), tempo, Hex("00000001 7ff8000000000000 0000000000000000 04 04")}),
       nullptr, invalid},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so an error from an earlier blob cannot pass for one of this
    // blob.
    LogCapture log;
    const auto map = DeserializeTempoMap(c.blob);
    // Asserted before the map is used, since the comparison below dereferences both pointers.
    ASSERT_EQ(map != nullptr, c.map != nullptr) << c.name;
    if (map) {
      EXPECT_EQ(*map, *c.map) << c.name;
    }
    // Only the Metadata category is looked at. A case that gives a map expects no error there.
    const auto errors = log.Texts(google::GLOG_ERROR, "Metadata");
    EXPECT_EQ(errors.empty() ? std::string() : errors.front(), c.error) << c.name;
  }
}

// Follows a blob that ends at each list in turn: after the version, after the tempo markers, and
// inside the second count.
TEST(TempoMapBlob, ShortDataGivesMapsWithoutMarkers) {
  LogCapture log;
  // With no four bytes for the tempo count, both lists are empty. The result is still a map, and
  // the complaints come from the map's own category, not from Metadata.
  const auto empty = DeserializeTempoMap(Hex("01"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->GetTempoMarkers().empty());
  EXPECT_TRUE(empty->GetTimeSignatureMarkers().empty());
  EXPECT_TRUE(
      log.Contains(google::GLOG_ERROR, "[MusicalTheory] Must have at least one tempo marker."));
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR,
                           "[MusicalTheory] Must have at least one time signature marker."));

  // A time-signature marker claimed where no byte follows reads as 4/4 at 0 seconds.
  const Bytes tempo =
      Hex("01 00000001 0000000000000000 0000000000000000 405e000000000000 3fd0000000000000 01");
  const auto oneMissing = DeserializeTempoMap(Concat({tempo, Hex("00000001")}));
  ASSERT_TRUE(oneMissing);
  EXPECT_EQ(*oneMissing, TempoMap(120, 0.25, TimeSignature(4, 4)));
  // Four billion of them would all lie at 0 seconds.
  log.Clear();
  // One missing marker can stand at 0 seconds, but a second one could not come after it, so large
  // claims are refused whether no byte follows or a single one.
  EXPECT_FALSE(DeserializeTempoMap(Concat({tempo, Hex("ffffffff")})));
  EXPECT_FALSE(DeserializeTempoMap(Concat({tempo, Hex("ffffffff 00")})));
  // Comparing the whole list shows that each refused blob logged its error exactly once. It relies
  // on the log having been cleared just before.
  EXPECT_EQ(log.Texts(google::GLOG_ERROR, "Metadata"),
            (std::vector<std::string>{"Invalid tempo map data.", "Invalid tempo map data."}));
  // Without four bytes for the count there are no time-signature markers.
  const auto noSignatures = DeserializeTempoMap(Concat({tempo, Hex("00 00 00")}));
  // Three bytes are not a count, so they are ignored and the tempo markers are kept. This differs
  // from a count of 1 without data, which yields a 4/4 marker.
  ASSERT_TRUE(noSignatures);
  EXPECT_TRUE(noSignatures->GetTimeSignatureMarkers().empty());
}

TEST(TempoMapBlob, RandomMapsRoundTripBothWays) {
  // A fixed seed keeps the 200 maps the same from run to run.
  std::mt19937 random(21);
  std::uniform_real_distribution<double> tempo(40, 240);
  for (int round = 0; round < 200; ++round) {
    // The first marker may lie up to two seconds before or after zero, so negative times have to
    // survive as well.
    TempoMap map(tempo(random), 0.25, TimeSignature(4, 4),
                 std::uniform_real_distribution<double>(-2, 2)(random));
    const int tempos = static_cast<int>(random() % 20);
    for (int i = 0; i < tempos; ++i) {
      // Times are drawn in no order and from -10 seconds on, so markers also land before the first
      // one. Every third has an eighth-note beat.
      map.AddTempoMarker(std::uniform_real_distribution<double>(-10, 600)(random), tempo(random),
                         i % 3 == 0 ? 0.125 : 0.25);
    }
    const int signatures = static_cast<int>(random() % 5);
    for (int i = 0; i < signatures; ++i) {
      // Numerators run from 1 to 12, and the shift by 0 to 7 gives the powers of two from 1 to 128
      // as denominators, which still fit a byte.
      map.AddTimeSignatureMarker(std::uniform_real_distribution<double>(0, 600)(random),
                                 TimeSignature(static_cast<std::uint8_t>(1 + random() % 12),
                                               static_cast<std::uint8_t>(1u << (random() % 8))));
    }
    const Bytes blob = SerializeTempoMap(map);
    // The 9 bytes are the version and the two counts. The numbers of markers are asked of the map,
    // as it already has some from its constructor.
    EXPECT_EQ(blob.size(),
              9 + 33 * map.GetTempoMarkers().size() + 18 * map.GetTimeSignatureMarkers().size());
    const auto back = DeserializeTempoMapText(SerializeTempoMapText(map));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, map);
    // Compares the bytes as well, so every double has to come back with the same bits.
    EXPECT_EQ(SerializeTempoMap(*back), blob);
  }
}

}  // namespace
}  // namespace corvane::metadata
