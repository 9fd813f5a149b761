/*
 * Pins the exact bytes and text that the big-endian, synch-safe and base64 helpers produce, then
 * feeds them back through the matching readers. Writers append to a container the caller owns,
 * while readers move a cursor towards an exclusive end, so successive calls on one buffer continue
 * where the last one stopped. The base64 tests build on a repeating pattern whose encoding is easy
 * to predict, and check the line layout by arithmetic where the text is too long to spell out.
 * Random inputs use fixed seeds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "corvane/metadata/blobs/base64.h"
#include "corvane/metadata/blobs/bytes.h"
#include "hex.h"

namespace corvane::metadata {
namespace {

using test::Hex;

struct WriterCase {
  const char* name;
  std::function<void(Bytes&)> write;
  const char* expected;
};

// Synch-safe values carry seven bits in each of four bytes. So 128, which is 1 << 7, becomes 00 00
// 01 00, and 2^28-1 is the largest value that fits. 2^28 loses its only set bit and gives four
// zero bytes.
TEST(BlobBytes, WritersAppendBigEndianBytes) {
  const WriterCase cases[] = {
      {"int32 -2", [](Bytes& b) { WriteBigEndian(std::int32_t{-2}, b); }, "ff ff ff fe"},
      {"uint32", [](Bytes& b) { WriteBigEndian(std::uint32_t{0x01020304}, b); }, "01 02 03 04"},
      {"uint64", [](Bytes& b) { WriteBigEndian(std::uint64_t{0x0102030405060708}, b); },
       "01 02 03 04 05 06 07 08"},
      {"double 120", [](Bytes& b) { WriteBigEndian(120.0, b); }, "40 5e 00 00 00 00 00 00"},
      {"double 0.25", [](Bytes& b) { WriteBigEndian(0.25, b); }, "3f d0 00 00 00 00 00 00"},
      {"float 120", [](Bytes& b) { WriteBigEndian(120.0f, b); }, "42 f0 00 00"},
      {"synch-safe 2^28-1", [](Bytes& b) { WriteSynchSafe((1u << 28) - 1, b); }, "7f 7f 7f 7f"},
      {"synch-safe 2^28", [](Bytes& b) { WriteSynchSafe(1u << 28, b); }, "00 00 00 00"},
      {"synch-safe 128", [](Bytes& b) { WriteSynchSafe(128, b); }, "00 00 01 00"},
      {"terminated", [](Bytes& b) { WriteTerminatedString("CUE", b); }, "43 55 45 00"},
      {"empty terminated", [](Bytes& b) { WriteTerminatedString("", b); }, "00"},
  };
  for (const WriterCase& c : cases) {
    Bytes out = {0xAA};  // what was there stays in front
    c.write(out);
    Bytes expected = {0xAA};
    const Bytes tail = Hex(c.expected);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(out, expected) << c.name;
  }
}

// A reader that finds too few bytes returns 0 and leaves the cursor alone. Since 0 can also be a
// stored value, the cursor is what tells the two apart.
TEST(BlobBytes, ReadersTakeNothingWhenTooFewBytesRemain) {
  const Bytes bytes = Hex("01 02 03 04 05 06 07 08");
  const std::uint8_t* cursor = bytes.data();
  EXPECT_EQ(ReadBigEndian64(cursor, bytes.data() + 7), 0u);
  EXPECT_EQ(cursor, bytes.data());
  EXPECT_EQ(ReadBigEndian32(cursor, bytes.data() + 3), 0u);
  EXPECT_EQ(cursor, bytes.data());
  EXPECT_EQ(ReadSynchSafe(cursor, bytes.data() + 3), 0u);
  EXPECT_EQ(cursor, bytes.data());

  // The end is exclusive, so a range of exactly eight bytes is enough.
  EXPECT_EQ(ReadBigEndian64(cursor, bytes.data() + 8), 0x0102030405060708u);
  EXPECT_EQ(cursor, bytes.data() + 8);

  const Bytes synch = Hex("00 00 01 00 ff ff ff ff");
  cursor = synch.data();
  EXPECT_EQ(ReadSynchSafe(cursor, synch.data() + synch.size()), 128u);
  // The top bit of each byte is ignored: four ff bytes read as four groups of seven ones, the same
  // value as 7f 7f 7f 7f.
  EXPECT_EQ(ReadSynchSafe(cursor, synch.data() + synch.size()), (1u << 28) - 1);
}

TEST(BlobBytes, FloatsRoundTripThroughTheirBitPatterns) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    Bytes out;
    WriteBigEndian(value, out);
    WriteBigEndian(static_cast<std::uint32_t>(bits), out);
    const std::uint8_t* cursor = out.data();
    const double back = ReadBigEndianDouble(cursor, out.data() + out.size());
    // Random bit patterns can be NaNs, which compare unequal even to themselves, so the bits are
    // compared instead of the values.
    EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0);
    // This matches only if the double took exactly eight bytes and left the cursor on the 32-bit
    // value behind it.
    EXPECT_EQ(ReadBigEndian32(cursor, out.data() + out.size()), static_cast<std::uint32_t>(bits));
  }
}

// The bytes of "abc" encode as YWJj, so 54 pattern bytes give 18 such groups, one full line of 72
// characters.
Bytes Pattern(std::size_t size) {
  Bytes bytes;
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>("abc"[i % 3]));
  return bytes;
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A full line gets its own line feed and the text then gets a final one. That is why 54 bytes end
// in two line feeds, while 55 bytes have YQ== between them.
TEST(Base64, TextHasLinesOf72AndAFinalLineFeed) {
  const struct {
    Bytes input;
    std::string text;
  } cases[] = {
      {{}, "\n"},
      {Hex("41"), "QQ==\n"},
      {Hex("41 42"), "QUI=\n"},
      {Pattern(3), "YWJj\n"},
      {Pattern(54), Repeat("YWJj", 18) + "\n\n"},
      {Pattern(55), Repeat("YWJj", 18) + "\nYQ==\n"},
      {Pattern(108), Repeat("YWJj", 18) + "\n" + Repeat("YWJj", 18) + "\n\n"},
      {Hex("00 00 00 00 00 00 00 01"), "AAAAAAAAAAE=\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Text(c.input), c.text) << c.input.size() << " bytes";
    EXPECT_EQ(Base64Decode(c.text), c.input) << c.input.size() << " bytes";
  }
}

TEST(Base64, EncodingAppendsToWhatTheOutputHeld) {
  std::string text = "prefix:";
  Base64Encode(Hex("41"), text);
  EXPECT_EQ(text, "prefix:QQ==\n");
  Bytes bytes = {0x01, 0x01};
  Base64Encode(Hex("41"), bytes);
  EXPECT_EQ(std::string(bytes.begin() + 2, bytes.end()), "QQ==\n");
}

TEST(Base64, DecodingSkipsEverythingOutsideTheAlphabet) {
  // One Q carries six bits, too few for a byte, so it gives nothing; two carry twelve, enough for
  // one byte. The explicit length 9 keeps the embedded zero in the string and takes in the
  // literal's own terminator as well.
  const struct {
    std::string text;
    Bytes bytes;
  } cases[] = {
      {"QQ", Hex("41")},  // a final incomplete group gives the bytes it completes
      {"Q", {}},
      {"\n", {}},
      {"", {}},
      {std::string("Q\0Q=\r\n =", 9), Hex("41")},
      {"QU\nI=", Hex("41 42")},
      {"Q\xff\x80Q", Hex("41")},
      {"YWJj\nYWJj", Pattern(6)},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;

  const std::string text = "QUI=";
  // The pointer form moves begin past all it has read, including the padding sign.
  const char* begin = text.data();
  Base64Decode(begin, text.data() + text.size());
  EXPECT_EQ(begin, text.data() + text.size());
}

TEST(Base64, RandomBytesRoundTripWithTheLineLayout) {
  std::mt19937 random(11);
  // These sizes cover every remainder of a division by 3 and by 54, and reach seven full lines.
  for (std::size_t size = 0; size < 400; ++size) {
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const std::string text = Base64Text(bytes);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // A line feed after every 72 characters and one at the end.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(size / 54 + 1)) << size;
    // A line and its feed take 73 characters, so the first feed is at 72 and the second at 145.
    for (std::size_t at = 0; at < size / 54; ++at) EXPECT_EQ(text[at * 73 + 72], '\n') << size;
    // For 55 bytes this is 19 groups or 76 characters, one feed after the full line and the final
    // one: 78.
    EXPECT_EQ(text.size(), (size + 2) / 3 * 4 + size / 54 + 1) << size;
    EXPECT_EQ(Base64Decode(text), bytes) << size;
  }
}

TEST(Base64, InputsBeyondOneLibraryCallKeepTheirLayout) {
  // libb64 takes int lengths, so large inputs pass through it in pieces of 16 MiB.
  const Bytes bytes = Pattern((std::size_t{1} << 24) + 7);
  // 16 MiB leaves a remainder of 1 when divided by 3 and of 10 when divided by 54, so a piece of
  // that size ends inside both a group and a line. Both positions have to carry over to the next
  // piece, or padding or a misplaced line feed would appear in the middle of the text.
  const std::string text = Base64Text(bytes);
  EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4 + bytes.size() / 54 + 1);
  EXPECT_EQ(text.substr(0, 73), Repeat("YWJj", 18) + "\n");
  EXPECT_EQ(Base64Decode(text), bytes);
}

}  // namespace
}  // namespace corvane::metadata
