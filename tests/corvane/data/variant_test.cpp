/*
 * Exercises the variant value type through its public calls: which alternative a constructor
 * argument selects, whether the type tags are distinct, what a moved-from value still holds, how
 * the assign calls change the held type, and when two values are equal. Each test builds its own
 * values and shares no state with the others, so their order does not matter.
 */
#include "corvane/data/variant.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "corvane/data/data_variant.h"

namespace corvane::data {
namespace {

TEST(Variant, HoldsOneAlternativeOrNothing) {
  Variant undefined;
  EXPECT_TRUE(undefined.IsUndefined());
  EXPECT_FALSE(undefined.Is<bool>());
  EXPECT_EQ(undefined.GetTag(), Variant::TagOf<Variant::undefined_type>());

  Variant number(5);
  EXPECT_TRUE(number.Is<int>());
  EXPECT_FALSE(number.Is<unsigned>());
  EXPECT_FALSE(number.Is<long>());  // not an alternative: never held
  EXPECT_EQ(number.Get<int>(), 5);
  // Asking for another type gives null rather than a conversion, even though 5 would fit in a
  // double.
  EXPECT_EQ(number.GetIf<double>(), nullptr);
  EXPECT_EQ(number.GetTag(), Variant::TagOf<int>());

  EXPECT_TRUE(Variant(5u).Is<unsigned>());
  EXPECT_TRUE(Variant(0.5).Is<double>());
  EXPECT_TRUE(Variant(true).Is<bool>());
  EXPECT_TRUE(Variant(Color()).Is<Color>());
  EXPECT_TRUE(Variant(empty_vector()).Is<empty_vector>());
  EXPECT_TRUE(Variant(std::vector<bool>{true}).Is<std::vector<bool>>());
  // A text literal is a text, not a bool.
  const Variant text("abc");
  // The assertion ends the test on null, so the next line never dereferences a null pointer.
  ASSERT_NE(text.GetIfString(), nullptr);
  EXPECT_EQ(*text.GetIfString(), "abc");
}

TEST(Variant, EveryAlternativeHasItsOwnTag) {
  // The list is written by hand, so a new alternative is compared only once it is added here.
  const std::vector<Variant::Tag> tags = {Variant::TagOf<Variant::undefined_type>(),
                                          Variant::TagOf<bool>(),
                                          Variant::TagOf<int>(),
                                          Variant::TagOf<unsigned>(),
                                          Variant::TagOf<double>(),
                                          Variant::TagOf<std::string>(),
                                          Variant::TagOf<Color>(),
                                          Variant::TagOf<empty_vector>(),
                                          Variant::TagOf<std::vector<bool>>(),
                                          Variant::TagOf<std::vector<int>>(),
                                          Variant::TagOf<std::vector<unsigned>>(),
                                          Variant::TagOf<std::vector<double>>(),
                                          Variant::TagOf<std::vector<std::string>>()};
  for (std::size_t i = 0; i < tags.size(); ++i) {
    // Starting at i + 1 compares each pair once and no tag with itself: 13 tags give 78
    // comparisons.
    for (std::size_t j = i + 1; j < tags.size(); ++j) EXPECT_NE(tags[i], tags[j]);
  }
}

TEST(Variant, MovedFromTextsAndListsAreEmptyButKeepTheirType) {
  Variant text(std::string(100, 'x'));
  Variant taken(std::move(text));
  EXPECT_EQ(taken.Get<std::string>(), std::string(100, 'x'));
  // The standard leaves a moved-from string's contents unspecified, so the type and the emptiness
  // checked here are promises of Variant itself.
  ASSERT_TRUE(text.Is<std::string>());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(text.Get<std::string>().empty());

  Variant list(std::vector<double>{1.0, 2.0});
  Variant other;
  // Move assignment onto an undefined value, where the text above went through the move
  // constructor.
  other = std::move(list);
  EXPECT_EQ(other.Get<std::vector<double>>().size(), 2u);
  ASSERT_TRUE(list.Is<std::vector<double>>());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(list.Get<std::vector<double>>().empty());

  Variant number(3);
  Variant moved(std::move(number));
  EXPECT_EQ(moved.Get<int>(), 3);
}

TEST(Variant, AssignStringReplacesWhatItHeld) {
  // Starting from a list means the assignment has to switch the alternative, not just overwrite an
  // existing text.
  Variant variant(std::vector<int>{1, 2, 3});
  variant.AssignString("now text");
  EXPECT_EQ(*variant.GetIfString(), "now text");
  variant.AssignStringList({"a", "b"});
  EXPECT_EQ(variant.GetIfString(), nullptr);
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(variant.Get<std::vector<std::string>>(), (std::vector<std::string>{"a", "b"}));
}

TEST(Variant, EqualityComparesAlternativeAndContents) {
  EXPECT_EQ(Variant(5), Variant(5));
  // The number is the same but the alternatives are int and unsigned, so the values differ.
  EXPECT_NE(Variant(5), Variant(5u));
  EXPECT_NE(Variant(5), Variant(6));
  EXPECT_EQ(Variant(), Variant());
  EXPECT_NE(Variant(), Variant(false));
}

}  // namespace
}  // namespace corvane::data
