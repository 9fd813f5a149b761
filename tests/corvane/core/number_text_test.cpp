/*
 * Checks the conversions between numbers and text: fixed decimals, floating-point and integer
 * readers, and hex digits and bytes. The readers fall into two kinds, those that take a number
 * from the front of a text and ignore the rest, and those that refuse a text with anything left
 * over. A refusal is an empty optional, so zero stays a valid result. The C library serves as the
 * reference for decimals and prefixes, and a last test repeats some conversions under a
 * comma-decimal locale.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "corvane/core/number_text.h"
#include "support/comma_locale.h"

namespace corvane {
namespace {

// The special values cover both zeros, exact ties and extreme sizes. 0.125 at two decimals is a
// true tie in binary, as is 0.375, so the direction of rounding shows.
TEST(NumberText, FixedTextIsPrintfsInTheCLocale) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> wide(-1e6, 1e6);
  const double special[] = {0.0, -0.0, 0.125, 0.375, 2.5, 127.955, 1e300, -1e-300, 0.0005};
  for (int i = 0; i < 4000; ++i) {
    const double value = i < 9 ? special[i] : wide(random);
    for (const int decimals : {2, 3, 6}) {
      // 1e300 has 301 digits before the point; with the point and six decimals that is 308
      // characters, well within the buffer.
      char expected[512];
      std::snprintf(expected, sizeof expected, "%.*f", decimals, value);
      EXPECT_EQ(FormatFixed(value, decimals), expected) << value;
    }
  }
}

// The consumed count includes leading white space: "  -1.500x" takes two blanks and six
// characters, 8 in all. In "0x1p3" the exponent is a power of two, so 1 * 2^3 is 8.
TEST(NumberText, PrefixIsReadLikeStrtod) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    bool accepted;
    double value;
    std::size_t consumed;
  } cases[] = {
      {"127.96", true, 127.96, 6}, {"  -1.500x", true, -1.5, 8},
      {"+5", true, 5, 2},          {"0x1p3", true, 8, 5},
      {"0xg", true, 0, 1},         {"inf", true, inf, 3},
      {"1e5z", true, 1e5, 3},      {"", false, 0, 0},
      {"abc", false, 0, 0},        {"+-5", false, 0, 0},
      {"-", false, 0, 0},          {"1e999", false, 0, 0},
      {".5", true, 0.5, 2},        {"\t\n7", true, 7, 3},
  };
  for (const auto& c : cases) {
    std::size_t consumed = 0;
    const auto value = ParseDoublePrefix(c.text, &consumed);
    ASSERT_EQ(value.has_value(), c.accepted) << c.text;
    // Refused texts skip the comparison with strtod, which reports "1e999" as infinity and not as
    // a failure.
    if (!c.accepted) continue;
    EXPECT_EQ(*value, c.value) << c.text;
    EXPECT_EQ(consumed, c.consumed) << c.text;
    // The same as the C library in the C locale.
    char* end = nullptr;
    EXPECT_EQ(std::strtod(c.text, &end), c.value) << c.text;
    EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.consumed) << c.text;
  }
}

// Leading white space is allowed, trailing characters are not, not even a blank. The second
// argument of ParseUnsigned is the largest value accepted: 65536 is one past 0xFFFF. Only decimal
// digits count, so "0x10" is refused.
TEST(NumberText, WholeNumbersOnly) {
  EXPECT_EQ(ParseFloat("12.5"), 12.5f);
  EXPECT_EQ(ParseFloat(" -0.5"), -0.5f);
  EXPECT_FALSE(ParseFloat("12.5x"));
  EXPECT_FALSE(ParseFloat("12.5 "));
  EXPECT_FALSE(ParseFloat(""));
  EXPECT_FALSE(ParseFloat("1e39"));  // beyond a float

  EXPECT_EQ(ParseUnsigned("00000003", 0xFFFF), 3u);
  EXPECT_EQ(ParseUnsigned("   +7", 0xFFFF), 7u);
  EXPECT_EQ(ParseUnsigned("4294967295", 0xFFFFFFFF), 4294967295u);
  EXPECT_FALSE(ParseUnsigned("4294967296", 0xFFFFFFFF));
  EXPECT_FALSE(ParseUnsigned("65536", 0xFFFF));
  EXPECT_FALSE(ParseUnsigned("-1", 0xFFFF));
  EXPECT_FALSE(ParseUnsigned("1 ", 0xFFFF));
  EXPECT_FALSE(ParseUnsigned("", 0xFFFF));
  EXPECT_FALSE(ParseUnsigned("0x10", 0xFFFF));
}

// These two read a prefix, so trailing words do no harm. ParseFiniteDouble refuses the "inf" that
// ParseDoublePrefix accepts.
TEST(NumberText, UnsignedAndFiniteReadersKeepTheirRanges) {
  EXPECT_EQ(ParseUInt32("4294967295"), 4294967295u);
  EXPECT_EQ(ParseUInt32(" 0x10 and more"), 16u);
  EXPECT_FALSE(ParseUInt32("4294967296"));
  EXPECT_FALSE(ParseUInt32("-1"));
  EXPECT_FALSE(ParseUInt32("x"));
  EXPECT_EQ(ParseFiniteDouble(" 128.5 BPM"), 128.5);
  EXPECT_FALSE(ParseFiniteDouble("inf"));
  EXPECT_FALSE(ParseFiniteDouble("nan"));
  EXPECT_FALSE(ParseFiniteDouble("1e999"));
  EXPECT_FALSE(ParseFiniteDouble(""));
}

TEST(NumberText, HexDigitsBothWays) {
  struct Case {
    char c;
    int value;
  };
  const Case cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {'x', -1}, {' ', -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c);
    EXPECT_EQ(HexDigitValue(c.c), c.value);
  }
  const std::uint8_t bytes[] = {0x00, 0x7f, 0xab, 0xff};
  EXPECT_EQ(HexBytesText(bytes, 4, HexLetters::kLower), "007fabff");
  EXPECT_EQ(HexBytesText(bytes, 4, HexLetters::kUpper), "007FABFF");
  EXPECT_EQ(ParseHexBytes("007fABff"), (std::vector<std::uint8_t>{0x00, 0x7f, 0xab, 0xff}));
  // No digits are a valid, empty list of bytes; an odd number of digits is a refusal.
  EXPECT_EQ(ParseHexBytes(""), std::vector<std::uint8_t>{});
  EXPECT_FALSE(ParseHexBytes("abc"));
  EXPECT_FALSE(ParseHexBytes("0g"));
  // The second argument is a minimum width: 0xff00 at width 1 still prints all four digits, and
  // 0xab at width 8 is padded with zeros.
  EXPECT_EQ(HexText(0, 1, HexLetters::kLower), "0");
  EXPECT_EQ(HexText(0xff00, 1, HexLetters::kLower), "ff00");
  EXPECT_EQ(HexText(0xab, 8, HexLetters::kUpper), "000000AB");
  EXPECT_EQ(ParseHex32(" 0xffFFffFF"), 0xffffffffu);
  // The minus sign wraps modulo 2^32 here, where ParseUInt32 refuses it.
  EXPECT_EQ(ParseHex32("-1"), 0xffffffffu);
  EXPECT_EQ(ParseHex32("0x"), 0u);  // the "0" alone
  EXPECT_FALSE(ParseHex32("xyz"));
}

// A host may set a comma-decimal locale for C and C++ alike; number texts must not notice.
using CommaLocale = corvane::test::CommaLocale;

TEST_F(CommaLocale, NumberTextKeepsThePoint) {
  EXPECT_EQ(FormatFixed(127.96, 2), "127.96");
  EXPECT_EQ(FormatFixed(-1.5, 3), "-1.500");
  EXPECT_EQ(FormatFixed(8.5, 6), "8.500000");
  EXPECT_EQ(ParseDoublePrefix("127.96"), 127.96);
  EXPECT_EQ(ParseFloat("8.5"), 8.5f);
  // Reading stops at the comma, and the ",5" left over makes the whole text invalid.
  EXPECT_FALSE(ParseFloat("8,5"));
}

}  // namespace
}  // namespace corvane
