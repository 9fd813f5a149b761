/*
 * Pins down the text form of numbers, bools, enumerations, pairs, lists and colours, as
 * ValueToText writes it and ValueFromText reads it. Finite doubles get ten decimals, a pair joins
 * its parts with "|" and a list its elements with ",". Reading takes a number from the start of
 * the text and reports whether it succeeded; the tests give the target a known value first to see
 * that a failure leaves it alone. The CommaLocale fixture swaps the process locale to show that
 * the form does not depend on it.
 */
#include "corvane/data/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace corvane::data {
namespace {

// The gap before C makes a number differ from a position: C must be written as 4, not 2.
enum class Mode : std::int32_t { A = 0, B = 1, C = 4 };
// The 8-bit type limits the range to 0 to 255 for the overflow checks.
enum class Small : std::uint8_t { X = 0 };

// A process locale that writes 1.234,5 (decimal comma, grouping by three), as a host might set.
class CommaDecimal : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // Each character is a group size, so this is the number 3 and not the digit. The last size
  // repeats: 1234567 would print as 1.234.567.
  std::string do_grouping() const override { return "\3"; }
};

class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // The new locale owns the facet, so nothing here deletes it. The call returns the locale it
    // replaces, which TearDown needs.
    previous_ = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  }
  // The global locale belongs to the whole process, so later tests would inherit the comma if it
  // were not put back.
  void TearDown() override { std::locale::global(previous_); }

 private:
  std::locale previous_;
};

TEST_F(CommaLocale, NumbersAreWrittenAndReadInTheClassicLocale) {
  std::ostringstream probe;  // proof that the global locale really is a comma one
  probe << 1234.5;
  // Under a locale with a decimal point the checks below would prove nothing, so the test stops
  // here if the swap failed.
  ASSERT_EQ(probe.str(), "1.234,5");

  EXPECT_EQ(ValueToText(120.0), "120.0000000000");
  EXPECT_EQ(ValueToText(0.5), "0.5000000000");
  EXPECT_EQ(ValueToText(-1234567.25), "-1234567.2500000000");
  EXPECT_EQ(ValueToText(1234567), "1234567");
  EXPECT_EQ(ValueToText(4294967295u), "4294967295");
  EXPECT_EQ(ValueToText(-5), "-5");
  EXPECT_EQ(ValueToText(true), "1");
  EXPECT_EQ(ValueToText(false), "0");

  double d = 0;
  ASSERT_TRUE(ValueFromText("1234.5", d));
  EXPECT_EQ(d, 1234.5);
  int i = 0;
  ASSERT_TRUE(ValueFromText("1234567", i));
  EXPECT_EQ(i, 1234567);
  EXPECT_EQ(ValueToText(std::vector<double>{0.5, 2}), "0.5000000000,2.0000000000");
}

TEST(NumberText, ReadingTakesTheLongestNumberAtTheStart) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // Blanks before the number are skipped and text after it is ignored, so "-0.25abc" gives -0.25.
  // With no number at the start, as in "abc" or " ", the read fails.
  const Case doubles[] = {
      {"120.0000000000", true, 120.0}, {"  2.5", true, 2.5}, {"3x", true, 3.0},
      {"-0.25abc", true, -0.25},       {"abc", false, 0},    {"", false, 0},
      {"1e3", true, 1000.0},           {" ", false, 0},
  };
  for (const Case& c : doubles) {
    SCOPED_TRACE(c.text);
    double out = -99;
    EXPECT_EQ(ValueFromText(c.text, out), c.ok);
    EXPECT_EQ(out, c.ok ? c.value : -99);  // a failed read stores nothing
  }
  int i = -99;
  EXPECT_TRUE(ValueFromText("42|7", i));
  EXPECT_EQ(i, 42);
  EXPECT_FALSE(ValueFromText("2147483648", i));  // does not fit
  EXPECT_EQ(i, 42);
  unsigned u = 0;
  EXPECT_TRUE(ValueFromText("4294967295", u));
  EXPECT_EQ(u, 4294967295u);
  EXPECT_FALSE(ValueFromText("4294967296", u));
}

TEST(NumberText, BoolsAreOneOrZero) {
  bool b = false;
  EXPECT_TRUE(ValueFromText("1", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(ValueFromText("0", b));
  EXPECT_FALSE(b);
  // Starting from true reveals a failed read that stores false.
  b = true;
  EXPECT_FALSE(ValueFromText("2", b));
  EXPECT_FALSE(ValueFromText("true", b));
  EXPECT_FALSE(ValueFromText("false", b));
  EXPECT_TRUE(b);
}

TEST(NumberText, NonFiniteDoublesStillGiveText) {
  // Infinity can be written but not read back: "inf" is among the refused texts in the last test.
  EXPECT_EQ(ValueToText(HUGE_VAL), "inf");
  EXPECT_EQ(ValueToText(-HUGE_VAL), "-inf");
}

TEST(EnumText, DecimalWithoutRangeCheck) {
  EXPECT_EQ(EnumToText(Mode::C), "4");
  Mode mode = Mode::A;
  EXPECT_TRUE(EnumFromText("1", mode));
  EXPECT_EQ(mode, Mode::B);
  EXPECT_TRUE(EnumFromText("99", mode));  // no enumerator has 99; stored all the same
  EXPECT_EQ(static_cast<int>(mode), 99);
  EXPECT_TRUE(EnumFromText("3x", mode));
  EXPECT_EQ(static_cast<int>(mode), 3);
  EXPECT_FALSE(EnumFromText("x3", mode));
  EXPECT_EQ(static_cast<int>(mode), 3);
  // A number the enumeration's type cannot hold fails instead of wrapping.
  Small small = Small::X;
  // In eight bits 300 would wrap to 44 and -1 to 255. Both are refused, while 255 itself is the
  // highest value that fits.
  EXPECT_FALSE(EnumFromText("300", small));
  EXPECT_FALSE(EnumFromText("-1", small));
  EXPECT_TRUE(EnumFromText("255", small));
  EXPECT_EQ(static_cast<int>(small), 255);
}

TEST(PairText, NoteAndFlag) {
  EXPECT_EQ(ValueToText(std::pair<unsigned, bool>(60, true)), "60|1");
  struct Case {
    const char* text;
    bool ok;
    unsigned first;
    bool second;
  };
  // The empty text counts as (0, false). Otherwise both parts must read, and a third is ignored.
  // The pair changes as a whole or not at all: "60|2" has a good first part, but 2 is no bool, so
  // the pair stays (7, true).
  const Case cases[] = {
      {"60|1", true, 60, true},   {"", true, 0, false},    {"60", false, 7, true},
      {"60|1|x", true, 60, true}, {"x|1", false, 7, true}, {"60|2", false, 7, true},
      {"61|0", true, 61, false},  {"|1", false, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::pair<unsigned, bool> out(7, true);
    EXPECT_EQ(ValueFromText(c.text, out), c.ok);
    EXPECT_EQ(out.first, c.first);
    EXPECT_EQ(out.second, c.second);
  }
}

using Region = std::pair<double, double>;

TEST(RegionText, TwoDoublesAndListsOfThem) {
  EXPECT_EQ(ValueToText(Region(1.5, 2)), "1.5000000000|2.0000000000");
  std::vector<Region> regions;
  // An empty piece reads as the region (0, 0), just as an empty pair text gives zeros, while "x|y"
  // below is dropped.
  ASSERT_TRUE(ValueFromText("1|2,,3|4", regions));
  EXPECT_EQ(regions, (std::vector<Region>{{1, 2}, {0, 0}, {3, 4}}));
  ASSERT_TRUE(ValueFromText("1|2,x|y", regions));
  EXPECT_EQ(regions, (std::vector<Region>{{1, 2}}));
  // A wholly empty text means no regions, although SplitList would return one empty piece for it.
  ASSERT_TRUE(ValueFromText("", regions));
  EXPECT_TRUE(regions.empty());
  EXPECT_EQ(ValueToText(std::vector<Region>{{1, 2}, {3, 4}}),
            "1.0000000000|2.0000000000,3.0000000000|4.0000000000");
}

TEST(ListText, SplitKeepsEveryPiece) {
  using Texts = std::vector<std::string>;
  // There is one piece more than there are commas, so even the empty text gives one, and blanks
  // are kept.
  EXPECT_EQ(SplitList(""), Texts{""});
  EXPECT_EQ(SplitList("a"), Texts{"a"});
  EXPECT_EQ(SplitList("a,"), (Texts{"a", ""}));
  EXPECT_EQ(SplitList(",a"), (Texts{"", "a"}));
  EXPECT_EQ(SplitList(" a , b "), (Texts{" a ", " b "}));
  EXPECT_EQ(SplitList(",,"), (Texts{"", "", ""}));
  EXPECT_EQ(JoinList({}), "");
  EXPECT_EQ(JoinList({"a", "", "b"}), "a,,b");
}

TEST(ListText, TextsAreNotEscaped) {
  using Texts = std::vector<std::string>;
  const std::string written = ValueToText(Texts{"a,b", "c"});
  // Two texts go out and three come back, because the comma inside "a,b" looks like a separator.
  EXPECT_EQ(written, "a,b,c");
  Texts back;
  ASSERT_TRUE(ValueFromText(written, back));
  EXPECT_EQ(back, (Texts{"a", "b", "c"}));
  // One empty text is written as the empty text, which reads back as the empty list.
  EXPECT_EQ(ValueToText(Texts{""}), "");
  // The old element shows that reading replaces the list rather than adding to it.
  back = {"x"};
  ASSERT_TRUE(ValueFromText("", back));
  EXPECT_TRUE(back.empty());
  ASSERT_TRUE(ValueFromText("a,,b", back));
  EXPECT_EQ(back, (Texts{"a", "", "b"}));
}

TEST(ListText, NumberListsDropPiecesThatDoNotRead) {
  std::vector<int> ints;
  // Each piece follows the rules for a single number: "x" is dropped, " 4" loses its blank and
  // "5y" gives 5.
  ASSERT_TRUE(ValueFromText("1,x,3, 4,5y", ints));
  EXPECT_EQ(ints, (std::vector<int>{1, 3, 4, 5}));
  std::vector<double> doubles;
  // An empty piece is no number and is dropped, unlike in lists of texts or regions.
  ASSERT_TRUE(ValueFromText("0.5,,2", doubles));
  EXPECT_EQ(doubles, (std::vector<double>{0.5, 2.0}));
  std::vector<Mode> modes;
  ASSERT_TRUE(ValueFromText("0,4", modes));
  EXPECT_EQ(modes, (std::vector<Mode>{Mode::A, Mode::C}));
  EXPECT_EQ(ValueToText(modes), "0,4");
}

TEST(ColorText, HexWithoutHash) {
  EXPECT_EQ(ValueToText(Color(255, 0, 128)), "ff0080ff");
  Color color(0, 0, 0);
  // Six digits are enough; the result equals a colour built from three channels, which is written
  // with a final ff.
  ASSERT_TRUE(ValueFromText("00ff00", color));
  EXPECT_EQ(color, Color(0, 255, 0));
  ASSERT_TRUE(ValueFromText("#00ff00", color));  // the colour parser answers magenta
  EXPECT_EQ(color, Color());
}

// Doubles are written and read without streams; the results are the classic stream's.
TEST(NumberText, DoublesAsTheClassicStreamWritesAndReadsThem) {
  // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937_64 random(20261227);
  std::uniform_int_distribution<std::uint64_t> bits;
  std::uniform_real_distribution<double> plain(-1e6, 1e6);
  std::vector<double> values = {0.0,   -0.0,  1.0 / 2048, 3.0 / 2048, -5.0 / 2048, 1e-30,  -1e-30,
                                8.9e8, 9.1e8, 1e15,       0.5e-10,    1.5e-10,     2.5e-10};
  // An odd multiple of 1/2048 has eleven decimals and ends in 5, as 0.00048828125 does, so
  // rounding to ten is an exact tie. These values test which way ties go.
  for (int k = 0; k < 200; ++k) values.push_back((2 * k + 1) / 2048.0 + k);
  for (int i = 0; i < 20000; ++i) {
    // The first 213 rounds use the listed values. After them, even rounds draw from the plain
    // range and odd rounds build a double from random bits, skipping non-finite and huge ones.
    double value = i % 2 == 0 ? plain(random) : 0.0;
    if (i < static_cast<int>(values.size())) value = values[static_cast<std::size_t>(i)];
    if (i % 2 == 1 && i >= static_cast<int>(values.size())) {
      const std::uint64_t pattern = bits(random);
      std::memcpy(&value, &pattern, sizeof value);
      if (!std::isfinite(value) || std::fabs(value) > 1e30) continue;
    }
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << std::fixed << std::setprecision(10) << value;
    ASSERT_EQ(ValueToText(value), stream.str());
    double read = 0.0, expected = 0.0;
    std::istringstream back(stream.str());
    back.imbue(std::locale::classic());
    back >> expected;
    ASSERT_TRUE(ValueFromText(stream.str(), read));
    // The reference is what the stream reads from the same text, not the original value, since ten
    // decimals may have lost digits.
    ASSERT_EQ(read, expected) << stream.str();
  }
  // Reading stops at the first character that cannot continue a decimal number, so "0x10" gives 0
  // and not 16.
  const std::pair<const char*, double> texts[] = {{" 2.5x", 2.5},   {"+3", 3.0},   {"-.25", -0.25},
                                                  {"1e3,", 1000.0}, {"0x10", 0.0}, {"7.", 7.0}};
  for (const auto& [text, value] : texts) {
    double read = 0.0;
    EXPECT_TRUE(ValueFromText(text, read)) << text;
    EXPECT_EQ(read, value) << text;
  }
  // "1e999" has the form of a number but is too large for a double, so it fails like the malformed
  // texts.
  for (const char* text : {"", "x1", ".", "- 5", "inf", "nan", "1e999", "+-1"}) {
    double read = 4.0;
    EXPECT_FALSE(ValueFromText(text, read)) << text;
    EXPECT_EQ(read, 4.0) << text;
  }
}

}  // namespace
}  // namespace corvane::data
