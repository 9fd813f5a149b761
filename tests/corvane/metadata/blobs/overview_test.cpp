/*
 * Checks a waveform overview of 240 columns of 16 bytes, 3840 in all, as a value and in its stored
 * forms. The first tests build overviews from bytes or column by column and follow their storage
 * through copies, moves and finalising. The later ones write an overview as a blob with a two-byte
 * header or as hexadecimal text with an eight-byte prefix, and read it back. Blobs have two
 * readers, a lenient one that takes any column data and an exact one that demands the header and
 * the full size. Numbered bytes serve as the content throughout, so a shifted or dropped byte
 * shows up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <random>
#include <string>

#include "corvane/metadata/blobs/overview.h"
#include "hex.h"
#include "support/log_capture.h"

namespace corvane::metadata {
namespace {

using corvane::test::LogCapture;
using test::Concat;
using test::Hex;

// Values wrap after 255, so Numbered(3840) runs through all byte values 15 times and its last byte
// is 0.
Bytes Numbered(std::size_t size, std::uint8_t first = 1) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

Overview FromBytes(const Bytes& bytes) { return Overview(bytes.data(), bytes.size()); }

// Short input is padded with zeros and long input is cut at 3840 bytes; either way the result is
// finalised at once.
TEST(Overview, ConstructedFromBytes) {
  const Overview full = FromBytes(Numbered(3840));
  EXPECT_TRUE(full.IsFinalised());
  EXPECT_EQ(full.GetLastColumn(), 239);
  EXPECT_EQ(full.GetColumn(239)[15], static_cast<std::uint8_t>(3840));

  // Twenty bytes fill column 0 and four places of column 1, which therefore starts with 17 and
  // ends in twelve zeros.
  const Overview part = FromBytes(Numbered(20));
  EXPECT_EQ(part.GetLastColumn(), 1);
  const OverviewColumn second = part.GetColumn(1);
  EXPECT_EQ(second[0], 17);
  EXPECT_EQ(second[3], 20);
  for (int i = 4; i < 16; ++i) EXPECT_EQ(second[i], 0) << i;
  for (int c = 2; c < 240; ++c) EXPECT_EQ(part.GetColumn(c), OverviewColumn{}) << c;

  // The 160 bytes past the last column are dropped.
  const Overview over = FromBytes(Numbered(4000));
  EXPECT_EQ(over.GetLastColumn(), 239);
  EXPECT_EQ(over.WriteBlob({}), Numbered(3840));

  // No data still gives a finalised overview, unlike a default-constructed one, and -1 says that
  // it has no column.
  const Overview empty(nullptr, 0);
  EXPECT_TRUE(empty.IsFinalised());
  EXPECT_EQ(empty.GetLastColumn(), -1);
}

// Sharing is only sound once the columns can no longer change. Until then a copy needs storage of
// its own, or columns appended to one overview would appear in the other.
TEST(Overview, FinalisedCopiesShareUnfinishedCopiesDoNot) {
  auto source = std::make_unique<Overview>(FromBytes(Numbered(3840)));
  const Overview copy(*source);
  EXPECT_TRUE(copy.SharesStorageWith(*source));
  // With the source destroyed, the copy must keep the shared bytes alive by itself.
  source.reset();
  EXPECT_EQ(copy.WriteBlob({}), Numbered(3840));

  Overview growing;
  OverviewColumn column{};
  column[0] = 7;
  ASSERT_TRUE(growing.AppendColumn(column));
  Overview assigned;
  assigned = growing;
  EXPECT_FALSE(assigned.SharesStorageWith(growing));
  ASSERT_TRUE(growing.AppendColumn(column));
  EXPECT_EQ(assigned.GetLastColumn(), 0);
  // A column after the last one reads as zeros, so the second append to the source left no trace
  // here.
  EXPECT_EQ(assigned.GetColumn(1), OverviewColumn{});
  EXPECT_EQ(growing.GetColumn(1), column);

  growing.Finalise();
  // Finalising ends the growth even though 238 columns are still free.
  EXPECT_FALSE(growing.AppendColumn(column));
}

// The moved-from overviews are read on purpose: they must behave like new ones, not finalised and
// without columns, and still be usable as the target of an assignment.
TEST(Overview, MovingLeavesTheSourceEmpty) {
  Overview source = FromBytes(Numbered(3840));
  Overview target(std::move(source));
  EXPECT_TRUE(target.IsFinalised());
  EXPECT_EQ(target.GetLastColumn(), 239);
  EXPECT_FALSE(source.IsFinalised());
  EXPECT_EQ(source.GetLastColumn(), -1);
  EXPECT_EQ(source.WriteBlob({}), Bytes(3840, 0));

  source = std::move(target);
  EXPECT_EQ(source.GetLastColumn(), 239);
  EXPECT_EQ(target.GetLastColumn(), -1);
  // Through this reference the next assignment has the same object on both sides, and it must not
  // empty itself.
  Overview& self = source;
  source = std::move(self);
  EXPECT_EQ(source.GetLastColumn(), 239);
}

TEST(OverviewBlob, GoldenVectors) {
  const Overview overview = FromBytes(Numbered(3840));
  EXPECT_EQ(SerializeOverviewBlob(overview), Concat({Hex("01 05"), Numbered(3840)}));
  // An overview without columns still spans 3840 bytes.
  EXPECT_EQ(SerializeOverviewBlob(Overview()), Concat({Hex("01 05"), Bytes(3840, 0)}));
  // The ".ovb" file body is the same blob.
  EXPECT_EQ(overview.WriteBlob(Hex("01 05")).size(), 3842u);

  const std::string text = SerializeOverviewText(FromBytes(Hex("ab 01 ff")));
  // Eight prefix bytes and 3840 column bytes at two digits each make 7696 characters. The first 22
  // are the 16 of the prefix and the six of the three bytes given.
  ASSERT_EQ(text.size(), 7696u);
  EXPECT_EQ(text.substr(0, 22), "0000000100000005AB01FF");
  EXPECT_EQ(text.substr(22), std::string(7696 - 22, '0'));
}

// Runs both blob readers on each input. The lenient one needs at least one byte after the header
// and ignores the version; the exact one needs 3842 bytes and version 01 05.
TEST(OverviewBlob, TagReaders) {
  const Bytes blob = Concat({Hex("01 05"), Numbered(3840, 9)});
  const std::string size = "Failed to read overview data, the size of the blob is not matched.";
  const std::string version =
      "Failed to read overview data, the version of the data is not matched.";
  const struct {
    const char* name;
    Bytes blob;
    bool lenient;  // FLAC and MP4
    bool exact;    // ID3v2
    std::string info;
  } cases[] = {
      {"a whole blob", blob, true, true, ""},
      {"another version", Concat({Hex("01 06"), Numbered(3840, 9)}), true, false, version},
      {"header only", Hex("01 05"), false, false, size},
      {"one column byte", Hex("01 05 07"), true, false, size},
      {"3841 bytes", Bytes(blob.begin(), blob.end() - 1), true, false, size},
      {"3843 bytes", Concat({blob, Hex("00")}), true, false, size},
  };
  for (const auto& c : cases) {
    LogCapture log;
    const auto lenient = DeserializeOverviewBlob(c.blob);
    EXPECT_EQ(lenient.has_value(), c.lenient) << c.name;
    if (lenient) {
      EXPECT_TRUE(lenient->IsFinalised()) << c.name;
      const Bytes body = lenient->WriteBlob({});
      // The part of the body that the blob really supplied: 1 for the single column byte, 3840 for
      // the blob with one byte too many.
      const std::size_t taken = std::min<std::size_t>(c.blob.size() - 2, 3840);
      EXPECT_TRUE(std::equal(c.blob.begin() + 2, c.blob.begin() + 2 + taken, body.begin()))
          << c.name;
    }
    const auto exact = DeserializeExactOverviewBlob(c.blob);
    EXPECT_EQ(exact.has_value(), c.exact) << c.name;
    if (exact) {
      EXPECT_EQ(SerializeOverviewBlob(*exact), c.blob) << c.name;
    }
    // Both readers log into the same capture, and an empty text stands for a case in which neither
    // logged anything.
    const auto infos = log.Texts(google::GLOG_INFO, "Metadata");
    EXPECT_EQ(infos.empty() ? std::string() : infos.front(), c.info) << c.name;
  }
}

TEST(OverviewText, Reading) {
  // Starting at 200 changes nothing about the coverage: all byte values occur, so the letters A to
  // F are there for the lower-case copy to differ in.
  const Overview overview = FromBytes(Numbered(3840, 200));
  const std::string upper = SerializeOverviewText(overview);
  std::string lower = upper;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const struct {
    const char* name;
    std::string text;
    bool read;
  } cases[] = {
      {"upper case", upper, true},
      {"lower case", lower, true},
      {"odd last character", upper + "F", true},
      {"prefix only", "0000000100000005", false},
      {"other prefix", "0000000100000006AB", false},
      {"not hexadecimal", "0000000100000005zz", false},
      {"short", "00000001", false},
      {"empty", "", false},
  };
  // A lone digit at the end is half a byte and is dropped, so that text still equals the overview.
  // The prefix must match and be followed by at least one byte.
  for (const auto& c : cases) {
    const auto read = DeserializeOverviewText(c.text);
    ASSERT_EQ(read.has_value(), c.read) << c.name;
    if (read) {
      EXPECT_EQ(*read, overview) << c.name;
    }
  }
  const auto one = DeserializeOverviewText("0000000100000005AB");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->GetLastColumn(), 0);
  EXPECT_EQ(one->GetColumn(0)[0], 0xAB);
}

TEST(OverviewBlob, RandomColumnsRoundTripUnchanged) {
  // The fixed seed gives the same 50 overviews on every run, so a failure can be repeated.
  std::mt19937 random(13);
  for (int round = 0; round < 50; ++round) {
    Bytes columns(3840);
    for (auto& b : columns) b = static_cast<std::uint8_t>(random());
    const Bytes blob = Concat({Hex("01 05"), columns});
    const auto overview = DeserializeExactOverviewBlob(blob);
    ASSERT_TRUE(overview);
    EXPECT_EQ(SerializeOverviewBlob(*overview), blob);
    // The text has a longer prefix than the blob but the same columns, so the detour through it
    // has to end in the identical blob.
    const auto fromText = DeserializeOverviewText(SerializeOverviewText(*overview));
    ASSERT_TRUE(fromText);
    EXPECT_EQ(SerializeOverviewBlob(*fromText), blob);
  }
}

}  // namespace
}  // namespace corvane::metadata
