/*
 * Pins down the text form of a message, five fields joined by carets, and its use as the
 * application's status value. Plain tests take records through ToString and FromString and build
 * one with the public constructor under a fixed clock. The fixture test then sends the same text
 * form through SetData commands, where a text that FromString would refuse must come back as a
 * command error.
 */
#include "corvane/model/message.h"

#include <gtest/gtest.h>

#include <string>

#include "model_fixture.h"

namespace corvane::quillfin::model {
namespace {

using test::FixedClock;
using test::ModelTest;

constexpr std::int64_t kExampleTime = 1634457909;  // 2021-10-17T08:05:09Z

// Fills the fields directly, past the constructor that stamps the time and replaces separators.
// The order here is that of the text form, type before text, while the constructor takes the text
// first.
Message Record(std::int64_t time, std::string type, std::string text, std::string caption,
               std::string link) {
  Message message;
  message.timestamp = time;
  message.type = std::move(type);
  message.text = std::move(text);
  message.url_text = std::move(caption);
  message.url_link = std::move(link);
  return message;
}

TEST(MessageText, WritesAndReadsTheCases) {
  struct Case {
    Message record;
    const char* text;
  };
  // Empty fields keep their carets, so a default message is time zero followed by four of them.
  const Case cases[] = {
      {Record(kExampleTime, "Warning", "Quantize can not be used when there is no Beatgrid.", "",
              ""),
       "2021-10-17T08:05:09Z^Warning^Quantize can not be used when there is no Beatgrid.^^"},
      {Message(), "1970-01-01T00:00:00Z^^^^"},
      {Record(kExampleTime, "Error", "Could not load", "Learn more", "https://example.org/help"),
       "2021-10-17T08:05:09Z^Error^Could not load^Learn more^https://example.org/help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.record.ToString(), c.text);
    // Starts from junk in each field, so one that FromString failed to overwrite would spoil the
    // comparison.
    Message read = Record(5, "x", "x", "x", "x");
    ASSERT_TRUE(Message::FromString(c.text, read));
    EXPECT_EQ(read, c.record);
  }
}

TEST(MessageText, ReadsPartialAndRefusesBadTexts) {
  // The target's content before each read. A refused text must leave it whole, while an accepted
  // one replaces all of it, with fields the text lacks turning empty.
  const Message before = Record(7, "Warning", "kept", "caption", "link");
  struct Case {
    const char* text;
    bool reads;
    Message expected;
  };
  // Only the first four carets separate, so in "a^b^c^d^e" the link takes "c^d^e", and reading
  // ends at the line break. A wholly empty text reads as the default message, but an empty time
  // with fields after it is refused.
  const Case cases[] = {
      {"", true, Message()},
      {"2021-10-17T08:05:09Z", true, Record(kExampleTime, "", "", "", "")},
      {"2021-10-17T08:05:09Z^Warning", true, Record(kExampleTime, "Warning", "", "", "")},
      {"2021-10-17T08:05:09Z^Error^a^b^c^d^e\nafter the break", true,
       Record(kExampleTime, "Error", "a", "b", "c^d^e")},
      {"yesterday", false, before},
      {"yesterday^Error^text^^", false, before},
      {"^Error^text^^", false, before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Message read = before;
    EXPECT_EQ(Message::FromString(c.text, read), c.reads);
    EXPECT_EQ(read, c.expected);
  }
}

TEST(MessageText, ConstructorStampsNowAndBlanksSeparators) {
  FixedClock clock(kExampleTime);
  // Each caret, carriage return and line feed becomes one space, so "\r\n" leaves two. Left in
  // place, they would shift or cut the fields when the text is read back, which the round trip
  // below checks.
  const Message message("a^b", "Err^or", "Learn^more", "https://x/\r\ny");
  EXPECT_EQ(message.timestamp, kExampleTime);
  EXPECT_EQ(message.text, "a b");
  EXPECT_EQ(message.type, "Err or");
  EXPECT_EQ(message.url_text, "Learn more");
  EXPECT_EQ(message.url_link, "https://x/  y");
  Message read;
  ASSERT_TRUE(Message::FromString(message.ToString(), read));
  EXPECT_EQ(read, message);
}

using StatusMessageTest = ModelTest;

// Commands that succeed here still count no history step, unlike those on stored project values.
TEST_F(StatusMessageTest, MakesNoUndoStepAndIsNeverSaved) {
  FixedClock clock(kExampleTime);
  // The data parameter is JSON, so the record's text brings its own quotes.
  EXPECT_EQ(SetData("StatusMessage", "\"2021-10-17T08:05:09Z^Warning^Careful^^\"").type,
            data::CommandResponse::SUCCESS);
  EXPECT_EQ(application.statusMessage.Get(), Record(kExampleTime, "Warning", "Careful", "", ""));
  EXPECT_EQ(Steps(), 0u);
  EXPECT_EQ(Stored(application).find("StatusMessage"), std::string::npos);

  // The editor's dismissal writes the empty text; a text that is no record is refused.
  EXPECT_EQ(SetData("StatusMessage", "\"\"").type, data::CommandResponse::SUCCESS);
  EXPECT_EQ(application.statusMessage.Get(), Message());
  const data::CommandResponse refused = SetData("StatusMessage", "\"yesterday\"");
  EXPECT_EQ(refused.error, "Could not successfully deserialize the data parameter!");
  EXPECT_EQ(SetData("StatusMessage", "12").error,
            "Could not successfully deserialize the data parameter!");
  // The value itself refuses a number too, without the command layer in front of it.
  EXPECT_FALSE(application.statusMessage.LoadVariant(data::Variant(12)));
  EXPECT_EQ(Steps(), 0u);
}

}  // namespace
}  // namespace corvane::quillfin::model
