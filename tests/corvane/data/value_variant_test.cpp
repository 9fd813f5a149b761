/*
 * Checks how typed values go into a Variant and come back, and how doubles are cut down to 32-bit
 * integers. ValueFromVariant accepts or refuses by the kind the Variant holds and, for texts, by
 * whether they can be read; ValueToVariant chooses the form, such as a decimal string for an
 * enumeration. Many tests reuse one target across calls to show that a refusal leaves it
 * unchanged, so the order of their lines matters.
 */
#include "corvane/data/value_variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "corvane/musical_theory/key.h"

namespace corvane::data {
namespace {

// TruncateToInt answers this for NaN, infinities and values out of range. It is also the true
// result for -2147483648.0, so the answer alone does not tell a failure from that number.
constexpr int kIntMin = std::numeric_limits<int>::min();
const double kNaN = std::nan("");

TEST(NumberConversion, DoubleToIntIsRangeChecked) {
  // The fraction goes before the range counts: 2147483647.9 still gives 2147483647, but
  // 2147483648.0 does not fit. A plain cast of such a value would be undefined behaviour in C++.
  const std::pair<double, int> cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {0.0, 0},
      {-0.0, 0},
      {2147483647.0, 2147483647},
      {2147483647.9, 2147483647},
      {-2147483648.0, kIntMin},
      {-2147483648.9, kIntMin},
      {2147483648.0, kIntMin},
      {-2147483649.0, kIntMin},
      {1e300, kIntMin},
      {-1e300, kIntMin},
      {HUGE_VAL, kIntMin},
      {-HUGE_VAL, kIntMin},
      {kNaN, kIntMin},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(TruncateToInt(in), out);
  }
}

TEST(NumberConversion, DoubleToUnsignedKeepsTheLowThirtyTwoBits) {
  // The fraction is cut toward zero and the rest is taken modulo 2^32: -1.5 becomes -1 and then
  // 4294967295, and 4294967297.5 becomes 1. Infinities and NaN have no such remainder and give 0.
  const std::pair<double, unsigned> cases[] = {
      {2.9, 2u},
      {-1.0, 4294967295u},
      {-1.5, 4294967295u},
      {-0.5, 0u},
      {4294967295.0, 4294967295u},
      {4294967296.0, 0u},
      {4294967297.5, 1u},
      {-4294967297.0, 4294967295u},
      {9007199254740993.0, 0u},         // 2^53 + 1 rounds to 2^53, whose low bits are 0
      {18446744073709555712.0, 4096u},  // 2^64 + 4096
      {1e300, 0u},
      {HUGE_VAL, 0u},
      {-HUGE_VAL, 0u},
      {kNaN, 0u},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(TruncateToUnsigned(in), out);
  }
}

TEST(ValueFromVariant, NumbersAcceptWhatTheirTableAccepts) {
  int i = 7;
  EXPECT_TRUE(ValueFromVariant(Variant(2.9), i));
  EXPECT_EQ(i, 2);
  EXPECT_TRUE(ValueFromVariant(Variant(kNaN), i));
  EXPECT_EQ(i, kIntMin);
  i = 7;
  // The kind decides, not the number: 3 would fit an int, but an unsigned is refused.
  EXPECT_FALSE(ValueFromVariant(Variant(3u), i));
  EXPECT_FALSE(ValueFromVariant(Variant(true), i));
  EXPECT_FALSE(ValueFromVariant(Variant("3"), i));
  EXPECT_EQ(i, 7);

  unsigned u = 7;
  // Negative numbers wrap around: -1 gives 2^32 - 1, and -2.5 is first cut to -2, giving
  // 4294967294.
  EXPECT_TRUE(ValueFromVariant(Variant(-1), u));
  EXPECT_EQ(u, 4294967295u);
  EXPECT_TRUE(ValueFromVariant(Variant(-2.5), u));
  EXPECT_EQ(u, 4294967294u);
  EXPECT_TRUE(ValueFromVariant(Variant(3000000000u), u));
  EXPECT_EQ(u, 3000000000u);
  EXPECT_FALSE(ValueFromVariant(Variant(false), u));

  double d = 7;
  EXPECT_TRUE(ValueFromVariant(Variant(-3), d));
  EXPECT_EQ(d, -3.0);
  EXPECT_FALSE(ValueFromVariant(Variant(3000000000u), d));  // an unsigned is not accepted
  EXPECT_EQ(d, -3.0);

  bool b = false;
  EXPECT_FALSE(ValueFromVariant(Variant(1), b));
  EXPECT_TRUE(ValueFromVariant(Variant(true), b));
  EXPECT_TRUE(b);
}

TEST(ValueFromVariant, TextsAndColours) {
  std::string text = "old";
  EXPECT_FALSE(ValueFromVariant(Variant(5), text));
  EXPECT_TRUE(ValueFromVariant(Variant("new"), text));
  EXPECT_EQ(text, "new");

  Color color(0, 0, 0);
  EXPECT_TRUE(ValueFromVariant(Variant("#ff000080"), color));
  EXPECT_EQ(color.ToHexString(), "ff000080");
  EXPECT_FALSE(ValueFromVariant(Variant("00ff00ff"), color));  // no "#": refused
  EXPECT_FALSE(ValueFromVariant(Variant(""), color));
  // Both refusals left the colour from the first read in place, including its alpha of 80.
  EXPECT_EQ(color.ToHexString(), "ff000080");
  EXPECT_TRUE(ValueFromVariant(Variant(Color(1, 2, 3)), color));
  EXPECT_EQ(color, Color(1, 2, 3));
  // The Variant holds the colour itself; it becomes a "#" string only when written as JSON.
  EXPECT_TRUE(ValueToVariant(color).Is<Color>());
}

TEST(ValueFromVariant, EnumerationsTravelAsDecimalStrings) {
  using musical_theory::KeyNotation;
  const Variant variant = ValueToVariant(KeyNotation::CAMELOT);
  // The next line dereferences this pointer, so a Variant of another kind has to stop the test
  // here.
  ASSERT_NE(variant.GetIfString(), nullptr);
  EXPECT_EQ(*variant.GetIfString(), "2");

  KeyNotation notation = KeyNotation::CLASSICAL;
  EXPECT_FALSE(ValueFromVariant(Variant(3), notation));  // a number is not accepted
  EXPECT_TRUE(ValueFromVariant(Variant("3x"), notation));
  EXPECT_EQ(notation, KeyNotation::FLATS);
  EXPECT_TRUE(ValueFromVariant(Variant("99"), notation));  // no range check
  EXPECT_EQ(static_cast<int>(notation), 99);
}

TEST(ValueFromVariant, PairsAndRegionListsTravelAsText) {
  const Variant pair = ValueToVariant(std::pair<unsigned, bool>(60, true));
  EXPECT_EQ(*pair.GetIfString(), "60|1");
  std::pair<unsigned, bool> note(1, false);
  EXPECT_TRUE(ValueFromVariant(Variant("61|0"), note));
  EXPECT_EQ(note, (std::pair<unsigned, bool>(61, false)));
  // A lone number is refused both as text and as an unsigned, because the flag would be missing.
  EXPECT_FALSE(ValueFromVariant(Variant("61"), note));
  EXPECT_FALSE(ValueFromVariant(Variant(61u), note));

  using Regions = std::vector<std::pair<double, double>>;
  Regions regions = {{1, 2}};
  EXPECT_EQ(*ValueToVariant(regions).GetIfString(), "1.0000000000|2.0000000000");
  EXPECT_TRUE(ValueFromVariant(Variant("3|4,5|6"), regions));
  EXPECT_EQ(regions, (Regions{{3, 4}, {5, 6}}));
  // The empty list that JSON "[]" turns into clears the regions. A list of strings is refused
  // below even though "1|2" alone would read as a region.
  EXPECT_TRUE(ValueFromVariant(Variant(empty_vector()), regions));
  EXPECT_TRUE(regions.empty());
  EXPECT_FALSE(ValueFromVariant(Variant(std::vector<std::string>{"1|2"}), regions));
}

TEST(ValueFromVariant, Lists) {
  std::vector<int> ints;
  // Each element is converted as a single double would be: 1.5 gives 1, -2.5 gives -2 and NaN
  // gives the lowest int.
  EXPECT_TRUE(ValueFromVariant(Variant(std::vector<double>{1.5, -2.5, kNaN}), ints));
  EXPECT_EQ(ints, (std::vector<int>{1, -2, kIntMin}));
  EXPECT_TRUE(ValueFromVariant(Variant("4,x,5"), ints));
  EXPECT_EQ(ints, (std::vector<int>{4, 5}));
  EXPECT_TRUE(ValueFromVariant(Variant(empty_vector()), ints));
  EXPECT_TRUE(ints.empty());
  EXPECT_FALSE(ValueFromVariant(Variant(std::vector<bool>{true}), ints));

  // The 9 makes it visible that the refused list of bools neither clears nor changes the target.
  std::vector<double> doubles = {9};
  EXPECT_FALSE(ValueFromVariant(Variant(std::vector<bool>{true}), doubles));
  EXPECT_EQ(doubles, std::vector<double>{9});
  EXPECT_TRUE(ValueFromVariant(Variant(std::vector<int>{1, 2}), doubles));
  EXPECT_EQ(doubles, (std::vector<double>{1, 2}));
  EXPECT_TRUE(ValueFromVariant(Variant(std::vector<double>{1, 2}), doubles));
  EXPECT_EQ(doubles, (std::vector<double>{1, 2}));

  std::vector<std::string> texts;
  EXPECT_TRUE(ValueFromVariant(Variant("a,,b"), texts));
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "", "b"}));
  // Strings that arrive as a list are taken as they are, so the comma survives; only a single text
  // is split.
  EXPECT_TRUE(ValueFromVariant(Variant(std::vector<std::string>{"x,y"}), texts));
  EXPECT_EQ(texts, std::vector<std::string>{"x,y"});

  using musical_theory::KeyNotation;
  std::vector<KeyNotation> notations;
  const Variant list = ValueToVariant(std::vector<KeyNotation>{KeyNotation::OPEN_KEY});
  // A list of enumerators becomes a list of decimal strings, not one text joined with commas.
  EXPECT_EQ(list.Get<std::vector<std::string>>(), std::vector<std::string>{"1"});
  EXPECT_TRUE(ValueFromVariant(Variant(std::vector<std::string>{"4", "0"}), notations));
  EXPECT_EQ(notations, (std::vector<KeyNotation>{KeyNotation::SHARPS, KeyNotation::CLASSICAL}));
  // One element that is no code refuses the list whole.
  EXPECT_FALSE(ValueFromVariant(Variant(std::vector<std::string>{"4", "no", "0"}), notations));
  EXPECT_EQ(notations, (std::vector<KeyNotation>{KeyNotation::SHARPS, KeyNotation::CLASSICAL}));
  EXPECT_TRUE(ValueFromVariant(Variant("2,3"), notations));
  EXPECT_EQ(notations, (std::vector<KeyNotation>{KeyNotation::CAMELOT, KeyNotation::FLATS}));
}

}  // namespace
}  // namespace corvane::data
