/*
 * Checks the two directions between JSON and Variant: a parsed text must give the expected
 * Variant, and a Variant must print as the expected JSON. FromText and ToText wrap the parser and
 * the writer, so the tests can compare plain texts and Variants. The last test chains both helpers
 * to show which texts survive the round trip.
 */
#include "corvane/data/json_variant.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "corvane/data/json_parsing.h"
#include "support/log_capture.h"

namespace corvane::data {
namespace {

// The document is destroyed on return, so the Variant must hold its own copy of the contents.
Variant FromText(const std::string& json) {
  rapidjson::Document document;
  document.Parse(json.c_str(), json.size());
  EXPECT_FALSE(document.HasParseError()) << json;
  return JsonToVariant(document);
}

// The document stays empty and only lends its allocator; it is declared first because the value's
// memory must outlive the value.
std::string ToText(const Variant& variant) {
  rapidjson::Document document;
  const rapidjson::Value value = VariantToJson(variant, document.GetAllocator());
  return WriteJson(value);
}

struct JsonCase {
  const char* json;
  Variant expected;
};

TEST(JsonToVariant, CaseTable) {
  const std::vector<std::string> two = {"a", "b"};
  // A whole number becomes an int while it fits, then an unsigned up to 4294967295, and beyond
  // that an empty Variant. In the mixed arrays here, elements of another kind than the first are
  // dropped.
  JsonCase cases[] = {
      {"true", Variant(true)},
      {"false", Variant(false)},
      {"5", Variant(5)},
      {"-3", Variant(-3)},
      {"2147483647", Variant(2147483647)},
      {"-2147483648", Variant(std::numeric_limits<int>::min())},
      {"2147483648", Variant(2147483648u)},
      {"3000000000", Variant(3000000000u)},
      {"4294967295", Variant(4294967295u)},
      {"4294967296", Variant()},   // beyond 32 bits
      {"-2147483649", Variant()},  // below the int range
      {"5.0", Variant(5.0)},
      {"1e2", Variant(100.0)},
      {"-0.25", Variant(-0.25)},
      {"\"text\"", Variant("text")},
      {"null", Variant()},
      {"{\"a\":1}", Variant()},
      {"[]", Variant(empty_vector())},
      // An array of numbers is a list of ints only when every number is one.
      {"[1.5, 2, 3.5]", Variant(std::vector<double>{1.5, 2.0, 3.5})},
      {"[1, 2.5, 3]", Variant(std::vector<double>{1.0, 2.5, 3.0})},
      {"[1, 3000000000, -4]", Variant(std::vector<double>{1.0, 3e9, -4.0})},
      {"[1, \"a\", 2]", Variant(std::vector<int>{1, 2})},
      {"[true, 1, false]", Variant(std::vector<bool>{true, false})},
      {"[\"a\", 7, \"b\"]", Variant(two)},
      {"[null]", Variant()},
      {"[3000000000]", Variant(std::vector<double>{3e9})},
      {"[{}]", Variant()},
      {"[[1]]", Variant()},
  };
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(FromText(c.json), c.expected);
  }
}

TEST(VariantToJson, EveryAlternative) {
  EXPECT_EQ(ToText(Variant()), "null");
  EXPECT_EQ(ToText(Variant(true)), "true");
  EXPECT_EQ(ToText(Variant(-7)), "-7");
  EXPECT_EQ(ToText(Variant(4294967295u)), "4294967295");
  EXPECT_EQ(ToText(Variant(0.5)), "0.5");
  // A whole double keeps its ".0"; as "5" it would read back as an int.
  EXPECT_EQ(ToText(Variant(5.0)), "5.0");
  EXPECT_EQ(ToText(Variant("a\"b")), "\"a\\\"b\"");
  EXPECT_EQ(ToText(Variant(Color(255, 0, 0))), "\"#ff0000ff\"");
  EXPECT_EQ(ToText(Variant(empty_vector())), "[]");
  EXPECT_EQ(ToText(Variant(std::vector<bool>{true, false})), "[true,false]");
  EXPECT_EQ(ToText(Variant(std::vector<int>{1, -2})), "[1,-2]");
  EXPECT_EQ(ToText(Variant(std::vector<unsigned>{1u, 4000000000u})), "[1,4000000000]");
  EXPECT_EQ(ToText(Variant(std::vector<double>{1.5, 2.0})), "[1.5,2.0]");
  EXPECT_EQ(ToText(Variant(std::vector<std::string>{"x", ""})), "[\"x\",\"\"]");
}

TEST(VariantToJson, NumbersJsonCannotHoldBecomeNullSoTheTextStaysJson) {
  test::LogCapture capture;
  EXPECT_EQ(ToText(Variant(std::nan(""))), "null");
  EXPECT_EQ(ToText(Variant(std::vector<double>{1.0, HUGE_VAL})), "[1.0,null]");
  // The capture spans both conversions, so the lone NaN and the infinity in the list are counted
  // together.
  EXPECT_EQ(capture.Count(google::GLOG_WARNING, "Data"), 2);
}

TEST(VariantToJson, RoundTripsThroughJsonToVariant) {
  // The comparison is by character, so each text is spelt as the writer spells it: "[1, 2]" would
  // come back as "[1,2]" and fail.
  const char* texts[] = {"true", "12",        "3000000000", "0.1",     "\"t\"",
                         "[]",   "[0.1,0.2]", "[1,2]",      "[false]", "[\"a\",\"b\"]"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ToText(FromText(text)), text);
  }
  // A colour leaves as "#" and hex digits; that string reads back as a string.
  EXPECT_EQ(FromText(ToText(Variant(Color(1, 2, 3)))), Variant("#010203ff"));
}

}  // namespace
}  // namespace corvane::data
