/*
 * Checks the basic text helpers: lower-casing, trimming, splitting, and reading bounded signed
 * integers. The integer readers take a number from the front of a text and return an empty
 * optional when there is none or when it is out of range.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "corvane/core/number_text.h"
#include "corvane/core/text.h"

namespace corvane {
namespace {

using Strings = std::vector<std::string>;

// "@" and "[" border the capitals in ASCII, "`" and "{" the small letters, so a range off by one
// would show.
TEST(Text, ToLowerChangesOnlyAsciiLetters) {
  std::string text = "AbC-Z\xC3\x84\xC9@[`{";
  ToLower(text);
  EXPECT_EQ(text, "abc-z\xC3\x84\xC9@[`{");
}

TEST(Text, TrimBlanksCutsBothEnds) {
  EXPECT_EQ(TrimBlanks(" \t\f\v value  with inside \r\n"), "value  with inside");
  EXPECT_EQ(TrimBlanks(" \t\r\n"), "");
  EXPECT_EQ(TrimBlanks(""), "");
  EXPECT_EQ(TrimBlanks("x"), "x");
}

// An empty text has no pieces at all, yet "/" alone has two empty ones. Delimiters are matched
// from the left: in "b:::c" the first two colons split and the third stays with "c".
TEST(Text, SplitKeepsOrSkipsEmptyPieces) {
  struct Case {
    std::string text, delimiter;
    Strings kept, skipped;
  };
  const Case cases[] = {
      {"a//b", "/", {"a", "", "b"}, {"a", "b"}},
      {"a/", "/", {"a", ""}, {"a"}},
      {"/a", "/", {"", "a"}, {"a"}},
      {"", "/", {}, {}},
      {"/", "/", {"", ""}, {}},
      {"a::b:::c", "::", {"a", "b", ":c"}, {"a", "b", ":c"}},
      {"abc", "/", {"abc"}, {"abc"}},
      {"abc", "", {"abc"}, {"abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " at " + c.delimiter);
    EXPECT_EQ(Split(c.text, c.delimiter, false), c.kept);
    EXPECT_EQ(Split(c.text, c.delimiter, true), c.skipped);
  }
}

// A leading "0x" switches to base 16 and the rest is read with its own sign or prefix, so "0x-1"
// is -1 and "0x0x10" is 16. After a sign the prefix isn't recognized: "-0x10" stops at the "x" and
// gives 0.
TEST(Text, ParseInt32ReadsLikeStrtoll) {
  const std::pair<std::string, std::optional<std::int32_t>> cases[] = {
      {"  0x1F", 31},
      {"12abc", 12},
      {"3000000000", std::nullopt},
      {"-0x10", 0},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"0x", std::nullopt},
      {"0XfF", 255},
      {"\t\n+7", 7},
      {"0x0x10", 16},
      {"0x-1", -1},
      {"99999999999999999999", std::nullopt},
      {"- 1", std::nullopt},
      {"1.5", 1},
      {"1,5", 1},
      {"007", 7},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseInt32(text), expected);
  }
}

// Both bounds are inclusive. A number beyond 64 bits is refused, not clamped to the limit as
// strtoll does, even when that limit is within bounds.
TEST(Text, ParseInt64HonoursItsBounds) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(ParseInt64("5", 0, 4), std::nullopt);
  EXPECT_EQ(ParseInt64("4", 0, 4), 4);
  EXPECT_EQ(ParseInt64("-1", 0, 4), std::nullopt);
  EXPECT_EQ(ParseInt64("9223372036854775807", kMin, kMax), kMax);
  EXPECT_EQ(ParseInt64("-9223372036854775808", kMin, kMax), kMin);
  EXPECT_EQ(ParseInt64("9223372036854775808", kMin, kMax), std::nullopt);
  EXPECT_EQ(ParseInt64("-9223372036854775809", kMin, kMax), std::nullopt);
  EXPECT_EQ(ParseInt64("0x7fffffffffffffff", kMin, kMax), kMax);
  EXPECT_EQ(ParseInt64("0x8000000000000000", kMin, kMax), std::nullopt);
  EXPECT_EQ(ParseInt64("x", kMin, kMax), std::nullopt);
}

}  // namespace
}  // namespace corvane
