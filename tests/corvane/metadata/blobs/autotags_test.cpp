/*
 * Pins down the autotags blob, which holds tempo, gain and gain adjustment as zero-terminated
 * decimal texts after a two-byte header, and the Base64 text of the analysis flags. The golden
 * cases fix the written bytes, the reading cases feed ReadAutotags the texts without the header,
 * and the random cases send values through both. Reading also weighs the stored tempo against the
 * one already known from the tag.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "corvane/metadata/blobs/autotags.h"
#include "hex.h"

namespace corvane::metadata {
namespace {

using test::Hex;

// Zero-terminated texts, as the blob holds them after its header.
Bytes Texts(std::initializer_list<const char*> texts) {
  Bytes bytes;
  for (const char* text : texts) WriteTerminatedString(text, bytes);
  return bytes;
}

Bytes WithHeader(const Bytes& texts) {
  Bytes blob = Hex("01 01");
  blob.insert(blob.end(), texts.begin(), texts.end());
  return blob;
}

TEST(Autotags, GoldenVectors) {
  // Tempo is written with two decimals and both gains with three, so 0.0005 becomes "0.001"; an
  // unset value is written as zero. An empty blob in the table means that the values are refused.
  const struct {
    const char* name;
    Optional<double> bpm, autoGain, autoGainAdjust;
    Bytes blob;
  } cases[] = {
      {"bpm and gain", 127.96, -1.5, {}, WithHeader(Texts({"127.96", "-1.500", "0.000"}))},
      {"bpm only", 128.0, {}, {}, WithHeader(Texts({"128.00", "0.000", "0.000"}))},
      {"all three", 95.5, 0.0005, -12.25, WithHeader(Texts({"95.50", "0.001", "-12.250"}))},
      {"nothing set", {}, {}, {}, WithHeader(Texts({"0.00", "0.000", "0.000"}))},
      {"bpm text of 20 characters", 1e17, {}, {}, {}},
  };
  for (const auto& c : cases) {
    MetadataValues values;
    values.bpm = c.bpm;
    values.autoGain = c.autoGain;
    values.autoGainAdjust = c.autoGainAdjust;
    EXPECT_EQ(SerializeAutotags(values), c.blob) << c.name;
    Bytes out = {0x01, 0x01};
    EXPECT_EQ(values.WriteAutotags(out), !c.blob.empty()) << c.name;
    if (c.blob.empty()) {
      EXPECT_EQ(out, Hex("01 01")) << c.name;  // nothing appended
    }
  }
}

TEST(Autotags, Reading) {
  const Optional<double> none;
  // The precise tempo replaces the tag's only if it agrees with it: 127.96 rounds to 128 and
  // truncates to 127, so either is refined, while 130 stays. A text that gives no finite number
  // leaves its field as it was, and the texts after it are still read.
  const struct {
    const char* name;
    Bytes bytes;
    Optional<double> previousBpm;
    Optional<double> bpm, autoGain, autoGainAdjust;
  } cases[] = {
      {"tag said 128, rounds up", Texts({"127.96", "-1.500", "0.000"}), 128.0, 127.96, -1.5, 0.0},
      {"tag said 127, truncates", Texts({"127.96", "-1.500", "0.000"}), 127.0, 127.96, -1.5, 0.0},
      {"tag said 130", Texts({"127.96", "-1.500", "0.000"}), 130.0, 130.0, -1.5, 0.0},
      {"no tag", Texts({"127.96", "-1.500", "0.000"}), none, 127.96, -1.5, 0.0},
      {"empty first text", Texts({"", "-1.500", "0.250"}), none, none, -1.5, 0.25},
      {"first text not a number", Texts({"abc", "-1.500", "0.250"}), 120.0, 120.0, -1.5, 0.25},
      {"number with a tail", Texts({"120.5bpm"}), none, 120.5, none, none},
      {"only the first text", Texts({"127.96"}), none, 127.96, none, none},
      {"unterminated first text", Hex("31 32 30"), none, 120.0, none, none},
      {"unterminated second text", Hex("31 32 30 00 2d 32"), none, 120.0, -2.0, none},
      {"infinite", Texts({"inf", "nan", "1e999"}), none, none, none, none},
      {"nothing", {}, none, none, none, none},
  };
  for (const auto& c : cases) {
    MetadataValues values;
    values.bpm = c.previousBpm;
    values.ReadAutotags(c.bytes, c.previousBpm);
    EXPECT_EQ(values.bpm, c.bpm) << c.name;
    EXPECT_EQ(values.autoGain, c.autoGain) << c.name;
    EXPECT_EQ(values.autoGainAdjust, c.autoGainAdjust) << c.name;
  }
}

TEST(Autotags, RoundTrips) {
  std::mt19937 random(17);
  for (int round = 0; round < 500; ++round) {
    MetadataValues values;
    // Tempos run from 20.00 to 299.99 and gains from -20.000 to 19.999, in steps that the written
    // decimals hold, so reading back gives the identical double and exact comparison is right.
    values.bpm = static_cast<int>(2000 + random() % 28000) / 100.0;
    // The cast comes before the subtraction because the generator's type is unsigned, and a
    // negative difference would wrap to a huge number.
    values.autoGain = (static_cast<int>(random() % 40000) - 20000) / 1000.0;
    values.autoGainAdjust = (static_cast<int>(random() % 40000) - 20000) / 1000.0;
    const Bytes blob = SerializeAutotags(values);
    MetadataValues back;
    // Skip(2) drops the header, which ReadAutotags does not expect. With no earlier tempo to
    // compare, the stored one is taken.
    back.ReadAutotags(ByteSpan(blob).Skip(2), back.bpm);
    EXPECT_EQ(back.bpm, values.bpm);
    EXPECT_EQ(back.autoGain, values.autoGain);
    EXPECT_EQ(back.autoGainAdjust, values.autoGainAdjust);
    EXPECT_EQ(SerializeAutotags(back), blob);
  }
}

TEST(AnalysisFlags, Text) {
  // The flags become eight bytes, highest first, then Base64 with a line feed. For 1 the last two
  // bytes are 00 01, which encode as "AAE=".
  const struct {
    std::uint64_t flags;
    const char* text;
  } cases[] = {
      {0, "AAAAAAAAAAA=\n"},
      {1, "AAAAAAAAAAE=\n"},
      {0x20, "AAAAAAAAACA=\n"},
      {0x0102030405060708, "AQIDBAUGBwg=\n"},
      {std::numeric_limits<std::uint64_t>::max(), "//////////8=\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnalysisFlagsToText(c.flags), c.text) << c.flags;
    EXPECT_EQ(AnalysisFlagsFromText(c.text), c.flags) << c.text;
  }
  EXPECT_EQ(AnalysisFlagsFromText("AQIDBAUGBwg"), 0x0102030405060708u);  // no padding, no line feed
  EXPECT_EQ(AnalysisFlagsFromText("AQIDBAUGBw==\n"), 0u);                // seven bytes
  EXPECT_EQ(AnalysisFlagsFromText(""), 0u);
  EXPECT_EQ(AnalysisFlagsFromText("AQIDBAUGBwgJ\n"), 0x0102030405060708u);  // first eight of nine
}

}  // namespace
}  // namespace corvane::metadata
