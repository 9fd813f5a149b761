/*
 * Checks the base64 text form of a blob that holds a MIME type, a file name and a description,
 * each ended by a zero byte, followed by raw data. Encoding joins the parts and passes them
 * through base64; parsing decodes the text and takes the parts in the same order, giving up at the
 * first one it does not accept. Rejected input yields an empty result, in some cases with one
 * logged warning.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/metadata/blobs/base64.h"
#include "corvane/metadata/blobs/encoded_geob.h"
#include "hex.h"
#include "support/log_capture.h"

namespace corvane::metadata {
namespace {

using corvane::test::LogCapture;
using test::Concat;
using test::Hex;
using test::TextBytes;

TEST(EncodedGeob, GoldenVector) {
  EncodedGeob geob("Corvane BeatGrid");
  // The constructor takes only the description; the MIME type already has this default.
  EXPECT_EQ(geob.mimeType, "application/octet-stream");
  geob.data = Hex("01 00");
  const std::string text = EncodedGeob::Encode(geob);
  // "application/octet-stream" 00 00 "Corvane BeatGrid" 00 01 00: 45 bytes, 60 characters.
  EXPECT_EQ(text, "YXBwbGljYXRpb24vb2N0ZXQtc3RyZWFtAABDb3J2YW5lIEJlYXRHcmlkAAEA\n");
  EXPECT_EQ(Base64Decode(text), Concat({TextBytes("application/octet-stream"), Hex("00 00"),
                                        TextBytes("Corvane BeatGrid"), Hex("00 01 00")}));
  const auto back = EncodedGeob::Parse(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->mimeType, "application/octet-stream");
  EXPECT_EQ(back->description, "Corvane BeatGrid");
  EXPECT_EQ(back->data, Hex("01 00"));
}

// If the data, the description or the MIME type is empty, the result is an empty string, without
// even the line feed that base64 gives for no bytes. Parsing rejects such blobs too.
TEST(EncodedGeob, EmptyPartsEncodeToNothing) {
  EncodedGeob noData("Corvane Overview");
  EXPECT_EQ(EncodedGeob::Encode(noData), "");
  EncodedGeob noDescription("");
  noDescription.data = Hex("01");
  EXPECT_EQ(EncodedGeob::Encode(noDescription), "");
  EncodedGeob noMime("Corvane Overview");
  noMime.mimeType.clear();
  noMime.data = Hex("01");
  EXPECT_EQ(EncodedGeob::Encode(noMime), "");
}

TEST(EncodedGeob, Parsing) {
  const Bytes mime = TextBytes("application/octet-stream");
  const Bytes description = TextBytes("Corvane Markers2");
  const struct {
    const char* name;
    Bytes decoded;
    bool parsed;
    // An empty string means that no warning is expected. Input that ends before the file name's
    // zero byte is rejected silently, while a missing zero after the MIME type or the description
    // counts as an invalid part.
    std::string warning;
  } cases[] = {
      {"data with zero bytes", Concat({mime, Hex("00 00"), description, Hex("00 00 05 00")}), true,
       ""},
      {"other MIME type", Concat({TextBytes("image/png"), Hex("00 00"), description, Hex("00 01")}),
       false, "Invalid MIME Type in EncodedGeob."},
      {"no zero byte at all", mime, false, "Invalid MIME Type in EncodedGeob."},
      {"empty MIME type", Concat({Hex("00 00"), description, Hex("00 01")}), false,
       "Invalid MIME Type in EncodedGeob."},
      {"ends after the MIME type", Concat({mime, Hex("00")}), false, ""},
      {"ends in the file name", Concat({mime, Hex("00"), TextBytes("a.bin")}), false, ""},
      {"a file name",
       Concat({mime, Hex("00"), TextBytes("a.bin"), Hex("00"), description, Hex("00 01")}), false,
       "Invalid filename in EncodedGeob."},
      {"empty description", Concat({mime, Hex("00 00 00 01")}), false,
       "Invalid description in EncodedGeob."},
      {"unterminated description", Concat({mime, Hex("00 00"), description}), false,
       "Invalid description in EncodedGeob."},
      {"no data", Concat({mime, Hex("00 00"), description, Hex("00")}), false,
       "Invalid data in EncodedGeob."},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the warnings of earlier cases out of the count.
    LogCapture log;
    const auto geob = EncodedGeob::Parse(Base64Text(c.decoded));
    EXPECT_EQ(geob.has_value(), c.parsed) << c.name;
    const auto warnings = log.Texts(google::GLOG_WARNING, "Metadata");
    EXPECT_EQ(warnings.empty() ? std::string() : warnings.front(), c.warning) << c.name;
    EXPECT_LE(warnings.size(), 1u) << c.name;
  }
  LogCapture log;
  EXPECT_FALSE(EncodedGeob::Parse(""));
  // Empty text is rejected without a log line of any level, unlike a decoded blob with an empty
  // MIME type.
  EXPECT_TRUE(log.Lines().empty());
}

TEST(EncodedGeob, TextWithoutLineBreaksParsesAlike) {
  EncodedGeob geob("Corvane Overview");
  // With 43 bytes in front of the data the blob has 3885 bytes, so the text holds 5180 characters
  // and 72 line feeds, all of which are taken out below.
  geob.data = Bytes(3842, 0x5A);
  std::string text = EncodedGeob::Encode(geob);
  ASSERT_GT(text.size(), 72u);
  std::string joined;
  for (const char c : text) {
    if (c != '\n') joined += c;
  }
  const auto back = EncodedGeob::Parse(joined);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data, geob.data);
}

}  // namespace
}  // namespace corvane::metadata
