/*
 * Exercises a JSON document that starts in an inline buffer, the error report for texts that are
 * refused, and the limits and number handling of ParseJson. LogCapture collects the log lines. The
 * document reports its extra allocation when it is destroyed, so the buffer tests put it in an
 * inner scope and read the capture after that scope ends. ParseErrorLine sends bad text through
 * DataCommand, while the window tests call LogJsonParseError directly to choose the offset.
 */
#include "corvane/data/small_json_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "corvane/data/data_command.h"
#include "corvane/data/json_parsing.h"
#include "support/log_capture.h"

namespace corvane::data {
namespace {

using test::LogCapture;

// Contains matches the line with its "[Data] " prefix, whereas Texts takes the category as an
// argument and returns the line without it.
const char* const kOutgrew = "[Data] Additional allocation required for SmallJsonDocument.";

TEST(SmallJsonDocument, StartsAsAnEmptyObjectInItsInlineBuffer) {
  LogCapture capture;
  {
    SmallJsonDocument document;
    EXPECT_TRUE(document.IsObject());
    EXPECT_EQ(document.MemberCount(), 0u);
    // The outgrown document below must exceed 4095, so the two bounds meet without a gap.
    EXPECT_LT(document.PoolCapacity(), 4096u);
    auto& allocator = document.GetAllocator();
    for (int i = 0; i < 5; ++i) {
      document.AddMember(rapidjson::Value(("parameter_" + std::to_string(i)).c_str(), allocator),
                         rapidjson::Value(i * 0.5), allocator);
    }
    EXPECT_FALSE(document.OutgrewInlineBuffer());
  }
  EXPECT_FALSE(capture.Contains(google::GLOG_INFO, kOutgrew));
}

TEST(SmallJsonDocument, SaysSoWhenItOutgrowsTheInlineBuffer) {
  LogCapture capture;
  {
    SmallJsonDocument document;
    auto& allocator = document.GetAllocator();
    // 5000 characters cannot fit in a pool of under 4096 bytes, so copying this string forces
    // another allocation. The literal "big" is only referenced, not copied.
    document.AddMember("big", rapidjson::Value(std::string(5000, 'x').c_str(), allocator),
                       allocator);
    EXPECT_TRUE(document.OutgrewInlineBuffer());
    EXPECT_GT(document.PoolCapacity(), 4095u);
    // The document knows that it has outgrown the buffer, but nothing is logged while it is alive.
    EXPECT_FALSE(capture.Contains(google::GLOG_INFO, kOutgrew));
  }
  // Comparing the whole list also proves that the message comes once. Cutting 7 characters removes
  // "[Data] ".
  EXPECT_EQ(capture.Texts(google::GLOG_INFO, "Data"),
            std::vector<std::string>{std::string(kOutgrew).substr(7)});
}

TEST(SmallJsonDocument, ATypicalCommandStaysInline) {
  LogCapture capture;
  {
    const DataCommand command(
        R"({"name":"SetSliceParameters","endpoint":"project.sourceSong.slicePalette",)"
        R"("parameters":{"slice_index":3,"Gain":0.5,"Attack":0.01,"Release":1.25,"Reverse":false}})");
    EXPECT_TRUE(command.IsValid());
    EXPECT_FALSE(command.GetParameters().OutgrewInlineBuffer());
  }
  // The command is already destroyed here, so a message from its destructor would be caught too.
  EXPECT_TRUE(capture.Lines().empty());
}

// Expects the text to be refused with exactly one error, then puts the category prefix back so
// that callers can compare a full line. Without an error it returns an empty string, which fails
// the caller's comparison instead of indexing an empty list.
std::string ParseErrorLine(const std::string& text) {
  LogCapture capture;
  const DataCommand command(text);
  EXPECT_FALSE(command.IsValid());
  const auto errors = capture.Texts(google::GLOG_ERROR, "Data");
  EXPECT_EQ(errors.size(), 1u);
  return errors.empty() ? std::string() : "[Data] " + errors[0];
}

TEST(ParseErrorReport, ShortTextsAreShownWhole) {
  // The array is well-formed JSON, so the parser has no error to give: the command refuses it with
  // code 0 and offset 0.
  EXPECT_EQ(ParseErrorLine("[1,2]"),
            "[Data] Could not parse json string. Error 0: No error.\nJSON:\n[1,2]\nOffset: 0");
  EXPECT_EQ(ParseErrorLine(""),
            "[Data] Could not parse json string. Error 1: The document is empty.\nJSON:\n\n"
            "Offset: 0");
  // Offset 8 is the quote that opens "x", the place where the colon was expected.
  EXPECT_EQ(ParseErrorLine(R"({"name" "x"})"),
            "[Data] Could not parse json string. Error 5: Missing a colon after a name of object "
            "member.\nJSON:\n{\"name\" \"x\"}\nOffset: 8");
  EXPECT_EQ(ParseErrorLine("{} x"),
            "[Data] Could not parse json string. Error 2: The document root must not be followed "
            "by other values.\nJSON:\n{} x\nOffset: 3");
  // A NUL does not end the text early.
  const std::string with_nul("{}\0{}", 5);
  // The NUL is at offset 2, right after the root object, and counts as a further value. The
  // explicit length of 5 keeps the characters behind it.
  EXPECT_EQ(ParseErrorLine(with_nul),
            "[Data] Could not parse json string. Error 2: The document root must not be followed "
            "by other values.\nJSON:\n" +
                with_nul + "\nOffset: 2");
}

TEST(ParseErrorReport, LongTextsShowAWindowAroundTheOffset) {
  // 200 characters with the error at offset 100: a string that runs into a raw line feed.
  std::string text = R"({"name":")" + std::string(91, 'a') + "\n" + std::string(99, 'b');
  // The opening takes 9 characters and the 91 a's fill indices 9 to 99, which puts the line feed
  // at 100. The expected window depends on this, so the test stops if it is off.
  ASSERT_EQ(text.size(), 200u);
  ASSERT_EQ(text[100], '\n');
  // The window begins 32 characters before the offset, at 100 - 32 = 68, and is 64 wide, so the
  // error sits at 32 within it.
  std::string expected_snippet = text.substr(68, 64);
  EXPECT_EQ(ParseErrorLine(text),
            "[Data] Could not parse json string. Error 10: Invalid escape character in string.\n"
            "Partial JSON:\n...\n" +
                expected_snippet + "\n...\nOffset in snippet : 32");
}

TEST(ParseErrorReport, WindowEdges) {
  JsonParseFailure failure{3, "Invalid value.", 10};
  const std::string text(100, 'x');
  {
    LogCapture capture;
    // Offset 10 has fewer than 32 characters before it, so the window starts at 0 and the offset
    // in the snippet stays 10.
    LogJsonParseError(text, failure);  // near the start: no leading "..."
    EXPECT_TRUE(capture.Contains(google::GLOG_ERROR,
                                 "[Data] Could not parse json string. Error 3: Invalid value.\n"
                                 "Partial JSON:\n" +
                                     std::string(64, 'x') + "\n...\nOffset in snippet : 10"));
  }
  {
    LogCapture capture;
    failure.offset = 90;  // near the end: the snippet is shorter than 64, no trailing "..."
    // The window starts at 90 - 32 = 58, which leaves 100 - 58 = 42 characters.
    LogJsonParseError(text, failure);
    EXPECT_TRUE(capture.Contains(google::GLOG_ERROR,
                                 "[Data] Could not parse json string. Error 3: Invalid value.\n"
                                 "Partial JSON:\n...\n" +
                                     std::string(42, 'x') + "\nOffset in snippet : 32"));
  }
  {
    LogCapture capture;
    const std::string exact(65, 'y');
    failure.offset = 33;  // start 1, and 64 characters remain
    // Exactly 64 remaining characters count as a full window, so the trailing "..." is written;
    // with 42 remaining it was not.
    LogJsonParseError(exact, failure);
    EXPECT_TRUE(capture.Contains(google::GLOG_ERROR,
                                 "[Data] Could not parse json string. Error 3: Invalid value.\n"
                                 "Partial JSON:\n...\n" +
                                     std::string(64, 'y') + "\n...\nOffset in snippet : 32"));
  }
}

TEST(ParseJson, RefusesTextsBeyondTheSizeLimit) {
  rapidjson::Document document;
  JsonParseFailure failure;
  JsonParseLimits limits;
  // The first text has 7 bytes and passes, the second has 13 and fails. Both use the same
  // document, so the final check can find the three elements of the first.
  limits.maxBytes = 10;
  EXPECT_TRUE(ParseJson("[1,2,3]", document, failure, limits));
  EXPECT_FALSE(ParseJson("[1,2,3,4,5,6]", document, failure, limits));
  EXPECT_EQ(failure.message, "The text of 13 bytes is larger than the limit of 10 bytes.");
  EXPECT_EQ(document.Size(), 3u);  // the document keeps what it held
}

TEST(ParseJson, NumbersAreReadCorrectlyRounded) {
  rapidjson::Document document;
  JsonParseFailure failure;
  // Numbers too small for a double are no error: 1e-400 reads as 0.0 and -1e-400 as -0.0. The list
  // also holds the smallest and the largest positive double.
  ASSERT_TRUE(
      ParseJson("[0.1, 0e-66, 0.0000000000000000000000000, -0e-330, 1e-400, -1e-400,"
                " 4.9e-324, 2.2250738585072014e-308, 1.7976931348623157e308,"
                " 0.30000000000000004, 9007199254740993, 18446744073709551616]",
                document, failure));
  // 9007199254740993 is 2^53 + 1, which no double can hold, so asking for a double gives 2^53. The
  // last entry is 2^64, one more than an unsigned 64-bit integer can hold.
  const double expected[] = {0.1,
                             0.0,
                             0.0,
                             0.0,
                             0.0,
                             -0.0,
                             4.9e-324,
                             2.2250738585072014e-308,
                             1.7976931348623157e308,
                             0.30000000000000004,
                             9007199254740992.0,
                             18446744073709551616.0};
  // The loop indexes the table by the document's size, so a mismatch has to stop the test here.
  ASSERT_EQ(document.Size(), std::size(expected));
  for (rapidjson::SizeType i = 0; i < document.Size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(document[i].IsNumber());
    EXPECT_EQ(document[i].GetDouble(), expected[i]);
  }
  // 0.0 and -0.0 compare equal, so the loop cannot see a lost sign.
  EXPECT_TRUE(std::signbit(document[5].GetDouble()));
  EXPECT_TRUE(document[10].IsUint64());  // integers stay integers while they fit 64 bits
  EXPECT_TRUE(document[11].IsDouble());
}

TEST(ParseJson, IntegersKeepTheirKinds) {
  rapidjson::Document document;
  JsonParseFailure failure;
  ASSERT_TRUE(
      ParseJson("[5, -3, 3000000000, -2147483649, -0, 9223372036854775807]", document, failure));
  // The kind follows the range: 3000000000 is beyond int but fits unsigned, -2147483649 is one
  // below int and needs 64 bits, and -0 is the plain integer 0.
  EXPECT_TRUE(document[0].IsInt());
  EXPECT_TRUE(document[1].IsInt());
  EXPECT_FALSE(document[2].IsInt());
  EXPECT_TRUE(document[2].IsUint());
  EXPECT_FALSE(document[3].IsInt());
  EXPECT_TRUE(document[3].IsInt64());
  EXPECT_TRUE(document[4].IsInt());
  EXPECT_EQ(document[4].GetInt(), 0);
  EXPECT_EQ(document[5].GetInt64(), 9223372036854775807LL);
}

TEST(ParseJson, NumbersNoDoubleCanHoldAreRefused) {
  // The largest double is about 1.798e308, so even 1.8e308 is refused rather than read as
  // infinity.
  for (const char* text : {"[1.8e308]", "[1e309]", "[-2e308]"}) {
    SCOPED_TRACE(text);
    rapidjson::Document document;
    JsonParseFailure failure;
    EXPECT_FALSE(ParseJson(text, document, failure));
    EXPECT_EQ(failure.code, 13);
    EXPECT_EQ(failure.message, "Number too big to be stored in double.");
  }
}

}  // namespace
}  // namespace corvane::data
