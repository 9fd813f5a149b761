/*
 * Fixes the rules for a valid beatgrid and its two stored forms, a binary blob and a text. Both
 * forms carry a version, a marker count that includes the terminal marker, the listed markers with
 * position and beats, and last the terminal marker with position and tempo. For each form there
 * are golden outputs, a table of inputs with the expected result and warnings, and random round
 * trips. The tables tell an empty beatgrid, which is a proper result, from std::nullopt, which
 * means that the input was rejected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "corvane/metadata/blobs/beatgrid.h"
#include "corvane/metadata/blobs/bytes.h"
#include "hex.h"
#include "support/log_capture.h"

namespace corvane::metadata {
namespace {

using corvane::test::LogCapture;
using test::Concat;
using test::Hex;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Infinity is also the default of both terminal fields and so stands for "not set".
const float kInf = std::numeric_limits<float>::infinity();

Beatgrid Grid(std::vector<BeatgridMarker> markers, float terminalPosition, float terminalBpm) {
  Beatgrid beatgrid;
  beatgrid.markers = std::move(markers);
  beatgrid.terminalPosition = terminalPosition;
  beatgrid.terminalBpm = terminalBpm;
  return beatgrid;
}

// n listed markers a second apart, four beats each, and the terminal marker a second later.
Beatgrid Listed(std::size_t n) {
  std::vector<BeatgridMarker> markers;
  // Listed(127) is the largest valid beatgrid, as the terminal marker makes it 128; Listed(128) is
  // one too many.
  for (std::size_t i = 0; i < n; ++i) markers.push_back({static_cast<float>(i), 4});
  return Grid(markers, static_cast<float>(n), 120);
}

std::string Warnings(const LogCapture& log) {
  std::string all;
  // The bar after each text lets a single comparison check number, order and wording of the
  // warnings; a quiet run gives an empty string.
  for (const auto& text : log.Texts(google::GLOG_WARNING, "Metadata")) all += text + "|";
  return all;
}

TEST(Beatgrid, DefaultIsEmptyAndInvalid) {
  // Empty and valid are different things: the default beatgrid has no terminal marker and is
  // therefore invalid, yet both serialisers below accept it and write a header with count 0.
  const Beatgrid beatgrid;
  EXPECT_TRUE(beatgrid.IsEmpty());
  EXPECT_EQ(beatgrid.terminalPosition, kInf);
  EXPECT_EQ(beatgrid.terminalBpm, kInf);
  EXPECT_EQ(beatgrid.GetMarkerCount(), 0u);
  EXPECT_FALSE(beatgrid.IsValid());
}

TEST(Beatgrid, Validity) {
  // A valid beatgrid has a finite terminal position and a finite tempo above zero, at most 127
  // listed markers, strictly increasing finite positions that end before the terminal one, and no
  // beat count of 0. Negative positions are allowed.
  const struct {
    const char* name;
    Beatgrid beatgrid;
    bool valid;
  } cases[] = {
      {"terminal only", Grid({}, 8.5f, 120), true},
      {"listed and terminal", Grid({{0.5f, 16}}, 8.5f, 120), true},
      {"negative start", Grid({{-0.5f, 4}}, 1.5f, 120), true},
      {"127 listed", Listed(127), true},
      {"128 listed", Listed(128), false},
      {"terminal position unset", Grid({}, kInf, 120), false},
      {"terminal BPM unset", Grid({}, 8.5f, kInf), false},
      {"terminal BPM 0", Grid({}, 8.5f, 0), false},
      {"terminal BPM negative", Grid({}, 8.5f, -120), false},
      {"terminal at last listed", Grid({{0.5f, 4}, {8.5f, 4}}, 8.5f, 120), false},
      {"positions not increasing", Grid({{2, 4}, {1, 4}}, 8.5f, 120), false},
      // Values no stored beatgrid may carry: they would make tempos of nothing or of infinity.
      {"NaN position", Grid({{kNaN, 4}}, 8.5f, 120), false},
      {"NaN terminal position", Grid({}, kNaN, 120), false},
      {"NaN terminal BPM", Grid({}, 8.5f, kNaN), false},
      {"minus infinity terminal", Grid({}, -kInf, 120), false},
      {"minus infinity position", Grid({{-kInf, 4}}, 8.5f, 120), false},
      {"beats of 0", Grid({{0.5f, 0}}, 8.5f, 120), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.beatgrid.IsValid(), c.valid) << c.name;
}

TEST(BeatgridBlob, GoldenVectors) {
  // The blob is two version bytes, a big-endian 32-bit count and eight bytes a marker: the
  // position as a float, then the beats as an integer or, for the terminal marker, the tempo as a
  // float. In "one listed" the count is 2, 0.5 is 3f000000 and 16 beats are 00000010.
  const struct {
    const char* name;
    Beatgrid beatgrid;
    const char* blob;
  } cases[] = {
      {"empty", Beatgrid(), "01 00 00000000"},
      {"listed markers without terminal", Grid({{0.5f, 16}}, kInf, kInf), "01 00 00000000"},
      {"terminal only", Grid({}, 8.5f, 120), "01 00 00000001 41080000 42f00000"},
      {"one listed", Grid({{0.5f, 16}}, 8.5f, 120),
       "01 00 00000002 3f000000 00000010 41080000 42f00000"},
      {"two listed", Grid({{-1, 1}, {0.5f, 0x01020304}}, 8.5f, 120),
       "01 00 00000003 bf800000 00000001 3f000000 01020304 41080000 42f00000"},
      {"only the terminal BPM", Grid({}, kInf, 120), ""},
      {"invalid", Grid({{8.5f, 4}}, 8.5f, 120), ""},
      {"128 listed", Listed(128), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SerializeBeatgrid(c.beatgrid), Hex(c.blob)) << c.name;
    // Only valid beatgrids can be compared after reading. Listed markers without a terminal one
    // are written as an empty beatgrid, so they would not come back.
    if (*c.blob != 0 && c.beatgrid.IsValid()) {
      EXPECT_EQ(DeserializeBeatgrid(Hex(c.blob)), c.beatgrid) << c.name;
    }
  }
  // 127 listed markers and the terminal one take 8 bytes each, after a header of 6.
  EXPECT_EQ(SerializeBeatgrid(Listed(127)).size(), 8u * 128 + 6);
}

TEST(BeatgridBlob, Reading) {
  const Bytes two = Hex("01 00 00000002 3f000000 00000010 41080000 42f00000");
  const Beatgrid twoGrid = Grid({{0.5f, 16}}, 8.5f, 120);
  // Ends in the bar that Warnings puts after each text.
  const std::string countMessage =
      "Invalid beatgrid marker count, data size does not match the number of markers specified.|";
  // A blob must be 8 bytes per marker plus 6 long, with up to two more bytes tolerated: 22 to 24
  // bytes for two markers. A wrong size or version is logged, whereas a blob of the right size
  // with invalid values is rejected without a warning.
  const struct {
    const char* name;
    Bytes blob;
    std::optional<Beatgrid> result;
    std::string warnings;
  } cases[] = {
      {"five bytes", Hex("01 00 00 00 00"), std::nullopt, "Invalid Beatgrid data.|"},
      {"nothing", {}, std::nullopt, "Invalid Beatgrid data.|"},
      {"version 2.0", Hex("02 00 00000000"), std::nullopt, "Beatgrid version not supported.|"},
      {"version 1.1", Hex("01 01 00000000"), std::nullopt, "Beatgrid version not supported.|"},
      {"empty", Hex("01 00 00000000"), Beatgrid(), ""},
      {"empty and one byte", Hex("01 00 00000000 ff"), Beatgrid(), ""},
      {"empty and two bytes", Hex("01 00 00000000 ff ff"), Beatgrid(), ""},
      {"empty and three bytes", Hex("01 00 00000000 ff ff ff"), std::nullopt, ""},
      {"two markers", two, twoGrid, ""},
      {"two markers and two bytes", Concat({two, Hex("ee ee")}), twoGrid, ""},
      {"two markers and three bytes", Concat({two, Hex("ee ee ee")}), std::nullopt, countMessage},
      {"count too large", Hex("01 00 00000003 3f000000 00000010 41080000 42f00000"), std::nullopt,
       countMessage},
      {"terminal cut", Hex("01 00 00000002 3f000000 00000010 41080000"), std::nullopt,
       countMessage},
      // 8N + 6 wraps around to 6 in 32 bits: the count must not be believed.
      {"count wrapping to 6", Hex("01 00 20000000"), std::nullopt, countMessage},
      {"count wrapping to 14", Hex("01 00 20000001 41080000 42f00000"), std::nullopt, countMessage},
      {"largest count", Hex("01 00 ffffffff 41080000 42f00000"), std::nullopt, countMessage},
      // Its synch-safe reading is 0, which leaves no room for the terminal marker.
      {"synch-safe zero", Hex("01 00 00000080"), std::nullopt, countMessage},
      {"terminal before listed", Hex("01 00 00000002 41080000 00000010 3f000000 42f00000"),
       std::nullopt, ""},
      {"NaN terminal BPM", Hex("01 00 00000001 41080000 7fc00000"), std::nullopt, ""},
      {"infinite terminal BPM", Hex("01 00 00000001 41080000 7f800000"), std::nullopt, ""},
      {"beats of 0", Hex("01 00 00000002 3f000000 00000000 41080000 42f00000"), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the warnings of one from counting in the next.
    LogCapture log;
    EXPECT_EQ(DeserializeBeatgrid(c.blob), c.result) << c.name;
    EXPECT_EQ(Warnings(log), c.warnings) << c.name;
  }
}

TEST(BeatgridBlob, SynchSafeCountIsTheFallback) {
  const Beatgrid grid = Listed(127);
  Bytes blob = SerializeBeatgrid(grid);
  ASSERT_EQ(blob.size(), 1030u);
  // Bytes 2 to 5 hold the count. The checks above and here make sure that the bytes changed next
  // are really its low half.
  ASSERT_EQ(Bytes(blob.begin() + 2, blob.begin() + 6), Hex("00 00 00 80"));
  // 128 stored synch-safe; read plainly it would be 256, which the length does not fit.
  blob[4] = 0x01;
  // A synch-safe number carries seven bits a byte, so 01 00 means 1 * 128 + 0 = 128. A plain count
  // of 256 would need 2054 bytes, but the blob has 1030.
  blob[5] = 0x00;
  EXPECT_EQ(DeserializeBeatgrid(blob), grid);
}

TEST(BeatgridBlob, RoundTripsBothWays) {
  std::mt19937 random(5);
  for (int round = 0; round < 300; ++round) {
    Beatgrid grid;
    float position = std::uniform_real_distribution<float>(-5, 5)(random);
    const int listed = static_cast<int>(random() % 128);
    for (int i = 0; i < listed; ++i) {
      // Any beat count from 1 to 64 will do here; whole bars matter only for tempo maps.
      grid.markers.push_back({position, 1 + static_cast<std::uint32_t>(random() % 64)});
      // The smallest step must survive float rounding, or two positions could coincide and make
      // the beatgrid invalid. Positions stay below about 1275, where neighbouring floats are some
      // 0.0001 apart, well under 0.01.
      position += std::uniform_real_distribution<float>(0.01f, 10)(random);
    }
    grid.terminalPosition = position;
    grid.terminalBpm = std::uniform_real_distribution<float>(20, 300)(random);
    ASSERT_TRUE(grid.IsValid());
    const Bytes blob = SerializeBeatgrid(grid);
    const auto back = DeserializeBeatgrid(blob);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, grid);
    // Writing the result again checks the other direction, that the blob comes back byte for byte.
    EXPECT_EQ(SerializeBeatgrid(*back), blob);
  }
}

TEST(BeatgridText, GoldenVectors) {
  // The header has three fields of eight characters: major version, minor version and count.
  // Positions and tempo follow with six decimals, so the float nearest to 127.96 shows up as
  // 127.959999, while beats are plain integers.
  const struct {
    const char* name;
    Beatgrid beatgrid;
    const char* text;
  } cases[] = {
      {"empty", Beatgrid(), "000000010000000000000000"},
      {"terminal only", Grid({}, 8.5f, 120), "000000010000000000000001(8.500000,120.000000)"},
      {"one listed", Grid({{0.5f, 16}}, 8.5f, 120),
       "000000010000000000000002(0.500000,16)(8.500000,120.000000)"},
      {"negative", Grid({{-0.25f, 4}}, 1.5f, 127.96f),
       "000000010000000000000002(-0.250000,4)(1.500000,127.959999)"},
      {"only the terminal BPM", Grid({}, kInf, 120), ""},
      {"invalid", Grid({{8.5f, 4}}, 8.5f, 120), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SerializeBeatgridText(c.beatgrid), c.text) << c.name;
  // The first 24 characters are the header alone; two listed markers and the terminal one give the
  // count of 3.
  const std::string header3 = SerializeBeatgridText(Grid({{0, 4}, {1, 4}}, 2, 120)).substr(0, 24);
  EXPECT_EQ(header3, "000000010000000000000003");
}

TEST(BeatgridText, Reading) {
  const std::string countMessage = "Invalid marker count in Ogg Beatgrid.|";
  const std::string dataMessage = "Invalid data in Ogg Beatgrid.|";
  // A count of N calls for 2N values in the groups: "(8.5)" has one where two are needed, and two
  // groups under a count of 1 have four. Blanks may stand before a header field's digits but not
  // after them, and blanks around the values are ignored. A bad number in a listed marker has its
  // own message; a bad terminal number or an invalid beatgrid gives the general one.
  const struct {
    const char* name;
    std::string text;
    std::optional<Beatgrid> result;
    std::string warnings;
  } cases[] = {
      {"header only, no markers", "000000010000000000000000", Beatgrid(), ""},
      {"header only, one marker", "000000010000000000000001", std::nullopt, ""},
      {"short groups", "000000010000000000000001(8.5,120)", Grid({}, 8.5f, 120), ""},
      {"two", "000000010000000000000002(0.500000,16)(8.500000,120.000000)",
       Grid({{0.5f, 16}}, 8.5f, 120), ""},
      {"negative survives", "000000010000000000000002(-0.5,4)(1.5,120)",
       Grid({{-0.5f, 4}}, 1.5f, 120), ""},
      {"blanks in the header", "       1       0       1(8.5,120)", Grid({}, 8.5f, 120), ""},
      {"spaces between groups", "000000010000000000000001  ( 8.5 , 120 ) ", Grid({}, 8.5f, 120),
       ""},
      {"23 characters", "00000001000000000000000", std::nullopt,
       "Ogg Beatgrid with malformed data.|"},
      {"bad header field", "0000000x0000000000000001(8.5,120)", std::nullopt, dataMessage},
      {"header field with a blank after it", "0000001 0000000000000001(8.5,120)", std::nullopt,
       dataMessage},
      {"negative count", "0000000100000000-0000001(8.5,120)", std::nullopt, dataMessage},
      {"version 2", "000000020000000000000001(8.5,120)", std::nullopt,
       "Beatgrid version not supported.|"},
      {"minor 1", "000000010000000100000001(8.5,120)", std::nullopt,
       "Beatgrid version not supported.|"},
      {"too few pieces", "000000010000000000000001(8.5)", std::nullopt, countMessage},
      {"too many pieces", "000000010000000000000001(0.5,4)(8.5,120)", std::nullopt, countMessage},
      {"count 0 with groups", "000000010000000000000000(8.5,120)", std::nullopt, countMessage},
      {"terminal not consumed whole", "000000010000000000000001(8.5,12.5x)", std::nullopt,
       dataMessage},
      {"listed position bad", "000000010000000000000002(0.5q,4)(8.5,120)", std::nullopt,
       "Invalid data in Ogg Beatgrid values.|"},
      {"listed beats negative", "000000010000000000000002(0.5,-4)(8.5,120)", std::nullopt,
       "Invalid data in Ogg Beatgrid values.|"},
      {"terminal before listed", "000000010000000000000002(9.5,4)(8.5,120)", std::nullopt,
       dataMessage},
      {"NaN tempo", "000000010000000000000001(8.5,nan)", std::nullopt, dataMessage},
      {"infinite position", "000000010000000000000002(-inf,4)(8.5,120)", std::nullopt, dataMessage},
      {"beats of 0", "000000010000000000000002(0.5,0)(8.5,120)", std::nullopt, dataMessage},
  };
  for (const auto& c : cases) {
    LogCapture log;
    // Short decimals such as 8.5 are accepted too, so reading is more lenient than the fixed six
    // decimals that writing produces.
    EXPECT_EQ(DeserializeBeatgridText(c.text), c.result) << c.name;
    EXPECT_EQ(Warnings(log), c.warnings) << c.name;
  }
}

TEST(BeatgridText, RoundTripsBothWays) {
  std::mt19937 random(9);
  for (int round = 0; round < 300; ++round) {
    // Positions and tempos that six decimals hold exactly.
    Beatgrid grid;
    // Positions are counted in 64ths of a second, and 1/64 is exactly 0.015625, which fits six
    // decimals. The start lies between -5 and just under 5 seconds.
    int step = static_cast<int>(random() % 640) - 320;
    const int listed = static_cast<int>(random() % 128);
    for (int i = 0; i < listed; ++i) {
      grid.markers.push_back({step / 64.0f, 1 + static_cast<std::uint32_t>(random() % 64)});
      // The added 1 keeps the positions strictly increasing, by at least 1/64 of a second, as
      // validity requires.
      step += 1 + static_cast<int>(random() % 640);
    }
    grid.terminalPosition = step / 64.0f;
    // Eighths need three decimals at most; the tempo runs from 20 to 269.875 BPM.
    grid.terminalBpm = (160 + static_cast<int>(random() % 2000)) / 8.0f;
    const std::string text = SerializeBeatgridText(grid);
    const auto back = DeserializeBeatgridText(text);
    // Stops the test before the empty result is dereferenced, and shows the text that could not be
    // read.
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, grid);
    EXPECT_EQ(SerializeBeatgridText(*back), text);
  }
}

}  // namespace
}  // namespace corvane::metadata
