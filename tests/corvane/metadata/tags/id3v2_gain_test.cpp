// The gain frames of ID3v2 tags: the RVAD field bytes, the gain by tag version, the frames a write
// keeps, replaces and converts, and gains that 16 bits cannot hold or that are not numbers.
#include "corvane/metadata/tags/id3v2_gain.h"

#include <gtest/gtest.h>
#include <taglib/relativevolumeframe.h>
#include <taglib/unknownframe.h>

#include <cmath>
#include <limits>
#include <optional>

#include "corvane/metadata/tags/id3v2_mapping.h"
#include "id3v2_test_support.h"
#include "support/log_capture.h"

namespace corvane::metadata::id3v2 {
namespace {

using namespace test;
using TagLib::ID3v2::RelativeVolumeFrame;
using TagLib::ID3v2::UnknownFrame;

Bytes Rva2(const std::string& identification, std::int16_t counts) {
  Bytes fields = TextBytes(identification);
  fields.push_back(0);
  fields.push_back(1);  // master volume
  fields.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(counts) >> 8));
  fields.push_back(static_cast<std::uint8_t>(counts & 0xFF));
  fields.push_back(0);  // no peak
  return Frame(4, "RVA2", fields);
}

// The field bytes of the raw frames with the ID, in tag order.
std::vector<Bytes> RawFields(const TagLib::ID3v2::Tag& tag, const char* id) {
  std::vector<Bytes> out;
  const auto& map = tag.frameListMap();
  const auto list = map.find(TagLib::ByteVector(id));
  if (list == map.end()) return out;
  for (const auto* frame : list->second) {
    if (const auto* raw = dynamic_cast<const UnknownFrame*>(frame))
      out.push_back(BytesOf(raw->data()));
  }
  return out;
}

// Identification and master adjustment in counts of every RVA2 frame.
std::vector<std::pair<std::string, int>> Rva2Frames(const TagLib::ID3v2::Tag& tag) {
  std::vector<std::pair<std::string, int>> out;
  const auto& map = tag.frameListMap();
  const auto list = map.find("RVA2");
  if (list == map.end()) return out;
  for (const auto* frame : list->second) {
    const auto* volume = dynamic_cast<const RelativeVolumeFrame*>(frame);
    if (volume) {
      out.emplace_back(volume->identification().to8Bit(true),
                       volume->volumeAdjustmentIndex(RelativeVolumeFrame::MasterVolume));
    }
  }
  return out;
}

TEST(RvadFrameTest, GainOfFieldBytes) {
  const struct {
    const char* fields;
    double gain;
  } cases[] = {
      {"03 10 00 80 00 80", 0.25},
      {"00 10 01 00 00 80", -0.375},  // (-256 - 128) / 2 = -192 counts
      {"03 10 00 01 00 00", 0},       // the half count is truncated
      {"01 10 00 80 00 80", 0},       // right up, left down
      {"03 08 40 40", 0},             // 8-bit values are not read
      {"03 10", 0},                   // no values at all
      {"", 0},
      {"03 10 FF FF FF FF", 32767 / 512.0},  // magnitudes beyond 16 signed bits are clamped
      {"00 10 FF FF FF FF", -64},
      {"03 10 00 80 00 80 12 34 56 78 9A", 0.25},  // peaks and extra bytes do not matter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GainOfRvadFields(Vector(Hex(c.fields))), c.gain) << c.fields;
  }
}

TEST(RvadFrameTest, FieldsParseAndRenderBack) {
  const struct {
    const char* in;
    const char* out;  // rendered after parsing
  } cases[] = {
      {"03 10 00 80 00 80 00 07 00 09", "03 10 00 80 00 80 00 07 00 09"},
      {"03 10 00 80 00 80", "03 10 00 80 00 80 00 00 00 00"},  // peaks always rendered
      {"03 10 00 80 00 80 00 07 00 09 AA BB", "03 10 00 80 00 80 00 07 00 09 AA BB"},
      {"03 10 00 80 00 80 00 07", "03 10 00 80 00 80 00 00 00 00 00 07"},  // no room for peaks
      {"03 08 40 40", "03 08 40 40"},
      {"03 11 01 02 03 04", "03 11 01 02 03 04"},  // 17 bits: kept verbatim
      {"", "00 00"},
  };
  for (const auto& c : cases) {
    RVADFrame frame;
    frame.ParseFieldBytes(Vector(Hex(c.in)));
    EXPECT_EQ(BytesOf(frame.FieldBytes()), Hex(c.out)) << c.in;
  }

  RVADFrame fresh;
  EXPECT_EQ(BytesOf(fresh.FieldBytes()), Hex("03 10 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(fresh.toString(), "RVADFrame.toString() is unsupported");

  // A complete ID3v2.3 frame (32-bit size, here above 127 bytes) parses into the same fields.
  RVADFrame wide;
  wide.rightChange = 0x1234;
  wide.extraBytes = TagLib::ByteVector(200, 'x');
  const TagLib::ByteVector rendered = wide.RenderFrame(3);
  EXPECT_EQ(BytesOf(rendered.mid(0, 10)), Concat({TextBytes("RVAD"), Hex("00 00 00 D2 00 00")}));
  RVADFrame parsed(rendered);
  EXPECT_EQ(parsed.rightChange, 0x1234);
  EXPECT_EQ(parsed.extraBytes, wide.extraBytes);
}

TEST(GainTest, ReadByVersion) {
  ParsedTag all(TagOf(4, {Rva2("Other", 100), Rva2("CorvaneGain", 768),
                          Frame(4, "RVAD", Hex("03 10 00 80 00 80")), Rva2("CorvaneGain", 5)}));
  EXPECT_EQ(ReadGain(all.tag(), 4), 1.5);
  EXPECT_EQ(ReadGain(all.tag(), 3), 0.25);
  EXPECT_EQ(ReadGain(all.tag(), 2), std::nullopt);  // no RVA frame
  EXPECT_EQ(ReadGain(all.tag(), 1), std::nullopt);

  // Another identification is not the track gain: version 4 goes on to RVAD.
  ParsedTag other(TagOf(4, {Rva2("Other", 100), Frame(4, "RVAD", Hex("00 10 01 00 00 80"))}));
  EXPECT_EQ(ReadGain(other.tag(), 4), -0.375);

  // An ID3v2.2 tag keeps RVA as a raw frame; versions 3 and 4 fall back to it.
  ParsedTag v22(TagOf(2, {Frame(2, "RVA", Hex("03 10 02 00 02 00"))}));
  ASSERT_EQ(v22.version(), 2);
  for (int version : {2, 3, 4}) EXPECT_EQ(ReadGain(v22.tag(), version), 1.0) << version;

  // An ID3v2.3 tag: the first raw RVAD whatever its width.
  ParsedTag v23(
      TagOf(3, {Frame(3, "RVAD", Hex("03 08 40 40")), Frame(3, "RVAD", Hex("03 10 00 80 00 80"))}));
  EXPECT_EQ(ReadGain(v23.tag(), 3), 0.0);
}

TEST(GainTest, RvadWritesAndTheirReadings) {
  const struct {
    double gain;
    const char* fields;
    double readBack;
  } cases[] = {
      {-1.5, "00 10 03 00 03 00 00 00 00 00", -1.5},
      {0.25, "03 10 00 80 00 80 00 00 00 00", 0.25},
      {0, "03 10 00 00 00 00 00 00 00 00", 0},
      {-0.001, "03 10 00 00 00 00 00 00 00 00", 0},  // truncated to zero counts: no decrease
      {100, "03 10 7F FF 7F FF 00 00 00 00", 63.998046875},
      {-100, "00 10 80 00 80 00 00 00 00 00", -64},
      {std::numeric_limits<double>::infinity(), "03 10 7F FF 7F FF 00 00 00 00", 63.998046875},
  };
  for (const auto& c : cases) {
    TagLib::ID3v2::Tag tag;
    WriteRvadGain(tag, c.gain);
    ASSERT_EQ(RawFields(tag, "RVAD"), std::vector<Bytes>{Hex(c.fields)}) << c.gain;
    EXPECT_EQ(ReadGain(tag, 3), c.readBack) << c.gain;
  }
}

TEST(GainTest, RvadUpdateKeepsPeaksExtraBytesAndOtherFlags) {
  const struct {
    const char* before;
    double gain;
    const char* after;
  } cases[] = {
      {"03 08 40 40", 0, "03 10 00 00 00 00 00 00 00 00 40 40"},
      {"F0 10 00 01 00 01 00 07 00 09 AA", 2, "F3 10 04 00 04 00 00 07 00 09 AA"},
      {"F3 10 00 01 00 01", -2, "F0 10 04 00 04 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    ParsedTag parsed(
        TagOf(3, {Frame(3, "RVAD", Hex(c.before)), Frame(3, "RVAD", Hex("03 10 00 01 00 01"))}));
    WriteRvadGain(parsed.tag(), c.gain);
    EXPECT_EQ(RawFields(parsed.tag(), "RVAD"),
              (std::vector<Bytes>{Hex(c.after), Hex("03 10 00 01 00 01")}))
        << c.before;
  }
}

TEST(GainTest, ReplacingFramesByTargetVersion) {
  const Bytes rva2Other = Rva2("Other", 100);
  const auto tagBytes = TagOf(
      4, {rva2Other, Rva2("CorvaneGain", 768), Rva2("CorvaneGain", 5),
          Frame(4, "RVAD", Hex("03 10 00 80 00 80")), Frame(4, "RVAD", Hex("03 10 00 40 00 40"))});
  using Frames = std::vector<std::pair<std::string, int>>;
  {
    // Version 4 with a gain: every CorvaneGain frame goes and exactly one new one comes.
    ParsedTag parsed(tagBytes);
    ReplaceGainFrames(parsed.tag(), 4, -2.0);
    EXPECT_EQ(Rva2Frames(parsed.tag()), (Frames{{"Other", 100}, {"CorvaneGain", -1024}}));
    EXPECT_TRUE(RawFields(parsed.tag(), "RVAD").empty());
  }
  {
    // Version 4 without a gain: the first CorvaneGain frame stays.
    ParsedTag parsed(tagBytes);
    ReplaceGainFrames(parsed.tag(), 4, std::nullopt);
    EXPECT_EQ(Rva2Frames(parsed.tag()), (Frames{{"Other", 100}, {"CorvaneGain", 768}}));
    EXPECT_TRUE(RawFields(parsed.tag(), "RVAD").empty());
  }
  {
    // Version 3: the first RVAD stays and takes the gain; CorvaneGain frames go.
    ParsedTag parsed(tagBytes);
    ReplaceGainFrames(parsed.tag(), 3, 1.0);
    EXPECT_EQ(Rva2Frames(parsed.tag()), (Frames{{"Other", 100}}));
    EXPECT_EQ(RawFields(parsed.tag(), "RVAD"),
              std::vector<Bytes>{Hex("03 10 02 00 02 00 00 00 00 00")});
  }
  {
    // Gains beyond 16 bits of 1/512 dB are clamped before the library converts them.
    for (const auto& [gain, counts] :
         std::vector<std::pair<double, int>>{{1000, 32767},
                                             {-1e9, -32768},
                                             {std::numeric_limits<double>::infinity(), 32767},
                                             {-std::numeric_limits<double>::infinity(), -32768},
                                             {-0.003, -1}}) {
      TagLib::ID3v2::Tag tag;
      ReplaceGainFrames(tag, 4, gain);
      EXPECT_EQ(Rva2Frames(tag), (Frames{{"CorvaneGain", counts}})) << gain;
    }
  }
}

// Saving in another version converts the gain frame; the raw RVAD frame the library read from an
// ID3v2.3 tag (which it would drop on saving) survives as the updated frame.
TEST(GainTest, WriteTagConvertsBetweenVersions) {
  {
    ParsedTag v23(TagOf(3, {Frame(3, "RVAD", Hex("03 10 00 80 00 80 00 07 00 09"))}));
    WriteTag(v23.tag(), MetadataValues(), 3, 4);
    auto saved = SavedAndRead(v23.tag(), 4);
    EXPECT_TRUE(RawFields(saved->tag(), "RVAD").empty());
    EXPECT_EQ(Rva2Frames(saved->tag()),
              (std::vector<std::pair<std::string, int>>{{"CorvaneGain", 128}}));
    EXPECT_EQ(ReadTag(saved->tag(), 4).gainDb, Optional<double>(0.25));
  }
  {
    ParsedTag v23(TagOf(3, {Frame(3, "RVAD", Hex("03 10 00 80 00 80 00 07 00 09"))}));
    WriteTag(v23.tag(), MetadataValues(), 3, 3);
    auto saved = SavedAndRead(v23.tag(), 3);
    EXPECT_EQ(RawFields(saved->tag(), "RVAD"),
              std::vector<Bytes>{Hex("03 10 00 80 00 80 00 07 00 09")});
  }
  {
    ParsedTag v22(TagOf(2, {Frame(2, "RVA", Hex("00 10 02 00 02 00"))}));
    WriteTag(v22.tag(), MetadataValues(), 2, 3);
    auto saved = SavedAndRead(v22.tag(), 3);
    EXPECT_TRUE(RawFields(saved->tag(), "RVA").empty());
    EXPECT_EQ(RawFields(saved->tag(), "RVAD"),
              std::vector<Bytes>{Hex("00 10 02 00 02 00 00 00 00 00")});
  }
  {
    // An RVA2 frame of another identification is never read and survives writes.
    ParsedTag v24(TagOf(4, {Rva2("Other", 100)}));
    MetadataValues values;
    values.title = "t";
    WriteTag(v24.tag(), values, 4, 4);
    auto saved = SavedAndRead(v24.tag(), 4);
    EXPECT_FALSE(ReadTag(saved->tag(), 4).gainDb.IsSet());
    EXPECT_EQ(Rva2Frames(saved->tag()), (std::vector<std::pair<std::string, int>>{{"Other", 100}}));
  }
}

TEST(GainTest, GainThatIsNotANumberIsRefused) {
  corvane::test::LogCapture log;
  ParsedTag parsed(TagOf(4, {Rva2("CorvaneGain", 768)}));
  MetadataValues values;
  values.gainDb = std::nan("");
  WriteTag(parsed.tag(), values, 4, 4);
  EXPECT_EQ(Rva2Frames(parsed.tag()),
            (std::vector<std::pair<std::string, int>>{{"CorvaneGain", 768}}));
  EXPECT_TRUE(log.Contains(google::GLOG_WARNING,
                           "[Metadata] Refused to store a gain that is not a number."));

  ParsedTag v23(TagOf(3, {}));
  WriteTag(v23.tag(), values, 3, 3);
  EXPECT_TRUE(RawFields(v23.tag(), "RVAD").empty());
}

}  // namespace
}  // namespace corvane::metadata::id3v2
