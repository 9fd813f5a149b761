/*
 * Specifies how a command is read from JSON, built in code, copied and written back. A command is
 * addressed either by an ID or by an endpoint; a text with both or neither is refused. Parsing
 * checks its rules in a fixed order, logs the first that fails and leaves the command in its
 * initial, invalid state. Some getters and ToJson log errors as well, so several tests capture the
 * log and clear it between steps to tell one message from the next.
 */
#include "corvane/data/data_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"

namespace corvane::data {
namespace {

using test::LogCapture;

TEST(DataCommand, ParsesAnIdCommand) {
  LogCapture capture;
  const DataCommand command(R"({"name":"SetData","id":5,"parameters":{"data":true}})");
  ASSERT_TRUE(command.IsValid());
  EXPECT_EQ(command.GetName(), "SetData");
  EXPECT_EQ(command.GetAddressType(), DataCommand::ID);
  EXPECT_EQ(command.GetId(), 5);
  // The object type comes from the parameters, and none is given there. It keeps its initial
  // value, and the command is valid all the same.
  EXPECT_EQ(command.GetObjectType(), "INVALID");
  EXPECT_EQ(command.GetParameter("data"), Variant(true));
  // A missing parameter gives an undefined value and logs nothing, as the empty capture below
  // confirms.
  EXPECT_TRUE(command.GetParameter("missing").IsUndefined());
  EXPECT_TRUE(command.GetLogParameters());
  EXPECT_TRUE(capture.Lines().empty());
}

TEST(DataCommand, ParsesAnEndpointCommand) {
  LogCapture capture;
  const DataCommand command(
      R"({"name":"PadOn","endpoint":"project.sourceSong.slicePalette","parameters":{}})");
  ASSERT_TRUE(command.IsValid());
  EXPECT_EQ(command.GetAddressType(), DataCommand::ENDPOINT);
  EXPECT_EQ(command.GetEndpoint(), "project.sourceSong.slicePalette");
  EXPECT_TRUE(capture.Lines().empty());
  // The -1 comes with an error in the log, so the capture is checked for being empty before this
  // call. Since negative IDs can be parsed too, only the address type tells whether an ID exists.
  EXPECT_EQ(command.GetId(), -1);
  EXPECT_EQ(capture.Texts(google::GLOG_ERROR, "Data"),
            std::vector<std::string>{"The address type is not an ID!"});

  const DataCommand by_id("Level", 3, "Level");
  capture.Clear();
  EXPECT_EQ(by_id.GetEndpoint(), "");
  EXPECT_EQ(capture.Texts(google::GLOG_ERROR, "Data"),
            std::vector<std::string>{"The address type is not an endpoint!"});
}

TEST(DataCommand, RefusesBrokenCommandsWithTheFirstRuleThatFailed) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Entries with several faults fix the order of the rules: required members and a single address
  // first, then the parameters object, then the name, then the address value. So a numeric name, a
  // text ID and an array of parameters together report only the parameters. An ID has to be
  // written as an integer that fits 32 signed bits: 5.0 and 5e0 are refused, and so is 2147483648,
  // one above the largest.
  const Case cases[] = {
      {R"({"name":"a","id":1,"endpoint":"e","parameters":{}})", "Invalid command data"},
      {R"({"name":"a","parameters":{}})", "Invalid command data"},
      {R"({"id":1,"parameters":{}})", "Invalid command data"},
      {R"({"name":"a","id":1})", "Invalid command data"},
      {R"({"name":7,"id":1})", "Invalid command data"},  // "parameters" missing comes first
      {R"({"name":"a","id":1,"parameters":[]})",
       "Could not find a parameters object in the serialized data!"},
      {R"({"name":"a","id":1,"parameters":"x"})",
       "Could not find a parameters object in the serialized data!"},
      {R"({"name":7,"id":"x","parameters":[]})",
       "Could not find a parameters object in the serialized data!"},
      {R"({"name":7,"id":1,"parameters":{}})",
       "Could not find a command name in the serialized data!"},
      {R"({"name":7,"id":5.5,"parameters":{}})",
       "Could not find a command name in the serialized data!"},
      {R"({"name":"a","id":5.5,"parameters":{}})", "Could not find an ID in the serialized data!"},
      {R"({"name":"a","id":5.0,"parameters":{}})", "Could not find an ID in the serialized data!"},
      {R"({"name":"a","id":5e0,"parameters":{}})", "Could not find an ID in the serialized data!"},
      {R"({"name":"a","id":"5","parameters":{}})", "Could not find an ID in the serialized data!"},
      {R"({"name":"a","id":4294967296,"parameters":{}})",
       "Could not find an ID in the serialized data!"},
      {R"({"name":"a","id":2147483648,"parameters":{}})",
       "Could not find an ID in the serialized data!"},
      {R"({"name":"a","id":null,"parameters":{}})", "Could not find an ID in the serialized data!"},
      {R"({"name":"a","endpoint":12,"parameters":{}})",
       "Could not find an endpoint in the serialized data!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // A new capture for each case shows that a broken command logs exactly one error, however many
    // rules it breaks.
    LogCapture capture;
    const DataCommand command(c.json);
    EXPECT_FALSE(command.IsValid());
    EXPECT_EQ(capture.Texts(google::GLOG_ERROR, "Data"), std::vector<std::string>{c.error});
    // Every field stays at its initial value.
    EXPECT_EQ(command.GetName(), "INVALID");
    EXPECT_EQ(command.GetObjectType(), "INVALID");
    EXPECT_EQ(command.GetAddressType(), DataCommand::NONE);
    // Even an invalid command has an empty parameters object, so reading its parameters needs no
    // check for validity.
    EXPECT_TRUE(command.GetParameters().IsObject());
    EXPECT_EQ(command.GetParameters().MemberCount(), 0u);
  }
}

TEST(DataCommand, NegativeIdsAndObjectTypes) {
  LogCapture capture;
  const DataCommand negative(R"({"name":"a","id":-3,"parameters":{}})");
  ASSERT_TRUE(negative.IsValid());
  EXPECT_EQ(negative.GetId(), -3);

  // Unknown members such as "extra" do not make a command invalid.
  const DataCommand typed(R"({"object_type":"Top","name":"SetData","id":1,"extra":[1],)"
                          R"("parameters":{"object_type":"Level","data":0.5}})");
  ASSERT_TRUE(typed.IsValid());
  EXPECT_EQ(typed.GetObjectType(), "Level");  // the top-level one is ignored
  std::string text;
  ASSERT_TRUE(typed.GetStringParameter("object_type", text));  // and it stays a parameter
  EXPECT_EQ(text, "Level");

  const DataCommand ignored(R"({"object_type":"Top","name":"a","id":1,"parameters":{}})");
  // A top-level object type is not even used as a fallback when the parameters have none.
  EXPECT_EQ(ignored.GetObjectType(), "INVALID");
  EXPECT_TRUE(capture.Lines().empty());
}

TEST(DataCommand, TypedGettersLeaveTheirOutputAloneOnAMismatch) {
  const DataCommand command(
      R"({"name":"a","id":1,"parameters":{"s":"text","i":7,"big":3000000000,"d":1.0}})");
  // The starting text shows whether a failed getter writes to its output; a wrong type and a
  // missing parameter both have to leave it alone.
  std::string text = "unchanged";
  EXPECT_FALSE(command.GetStringParameter("i", text));
  EXPECT_FALSE(command.GetStringParameter("none", text));
  EXPECT_EQ(text, "unchanged");
  EXPECT_TRUE(command.GetStringParameter("s", text));
  EXPECT_EQ(text, "text");
  std::int32_t number = -5;
  // 3000000000 is above 2147483647 and would not fit. 1.0 is refused below because it is written
  // as a floating-point number, although its value is whole.
  EXPECT_FALSE(command.GetIntParameter("big", number));
  EXPECT_FALSE(command.GetIntParameter("d", number));
  EXPECT_FALSE(command.GetIntParameter("s", number));
  EXPECT_EQ(number, -5);
  EXPECT_TRUE(command.GetIntParameter("i", number));
  EXPECT_EQ(number, 7);
}

TEST(DataCommand, WritesItsMembersInOrder) {
  DataCommand change("DidSetData", 12, "Level");
  change.SetParameter("data", Variant(0.5));
  EXPECT_EQ(change.ToJson(),
            R"({"id":12,"object_type":"Level","name":"DidSetData","parameters":{"data":0.5}})");

  // The members come in a different order than ToJson writes them. Only the order inside the
  // parameters is kept, so b stays before a.
  const DataCommand endpoint(R"({"parameters":{"b":1,"a":[true]},"endpoint":"x.y","name":"N"})");
  EXPECT_EQ(
      endpoint.ToJson(),
      R"({"endpoint":"x.y","object_type":"INVALID","name":"N","parameters":{"b":1,"a":[true]}})");

  DataCommand negative("N", -4, "T");
  EXPECT_EQ(negative.ToJson(), R"({"id":-4,"object_type":"T","name":"N","parameters":{}})");
}

TEST(DataCommand, AnInvalidCommandIsWrittenWithoutAnAddress) {
  LogCapture capture;
  // This is well-formed JSON but not an object, so the command stays without an address. Clearing
  // the capture then removes the parse error and leaves only what ToJson logs.
  const DataCommand invalid("[1,2]");
  capture.Clear();
  EXPECT_EQ(invalid.ToJson(), R"({"object_type":"INVALID","name":"INVALID","parameters":{}})");
  EXPECT_EQ(capture.Texts(google::GLOG_ERROR, "Data"),
            std::vector<std::string>{"Unknown address type"});
}

TEST(DataCommand, SetParameterReplacesInPlaceOrAppends) {
  DataCommand command(R"({"name":"a","id":1,"parameters":{"x":1,"y":2}})");
  // x changes from a number to a text and keeps its place before y, while the new names follow in
  // the order they were set.
  command.SetParameter("x", Variant("now text"));
  command.SetParameter("z", Variant(std::vector<int>{3}));
  command.SetParameter("colour", Variant(Color(255, 255, 255)));
  // A default Variant is written as null; setting it does not remove or skip the parameter.
  command.SetParameter("nothing", Variant());
  EXPECT_EQ(command.ToJson(),
            R"({"id":1,"object_type":"INVALID","name":"a","parameters":)"
            R"({"x":"now text","y":2,"z":[3],"colour":"#ffffffff","nothing":null}})");
}

TEST(DataCommand, ParsedWrittenAndReparsedKeepsNameAddressAndParameters) {
  const std::string text = R"({"name":"SetData","endpoint":"project.Level","parameters":)"
                           R"({"z":1,"a":{"nested":[1,2]},"m":"x","object_type":"Level"}})";
  const DataCommand first(text);
  const DataCommand second(first.ToJson());
  ASSERT_TRUE(second.IsValid());
  EXPECT_EQ(second.GetName(), "SetData");
  EXPECT_EQ(second.GetEndpoint(), "project.Level");
  EXPECT_EQ(second.GetObjectType(), "Level");
  // The first writing adds the object type at the top level, copied from the parameters. Reading
  // ignores that copy and takes the parameter again, so the text no longer changes from then on.
  EXPECT_EQ(second.ToJson(), first.ToJson());
  EXPECT_EQ(first.ToJson(),
            R"({"endpoint":"project.Level","object_type":"Level","name":"SetData","parameters":)"
            R"({"z":1,"a":{"nested":[1,2]},"m":"x","object_type":"Level"}})");

  // An object type that is not a parameter does not survive the text.
  const DataCommand built("SetData", 3, "Level");
  // The type given to the constructor is written only at the top level, where parsing does not
  // look.
  EXPECT_EQ(DataCommand(built.ToJson()).GetObjectType(), "INVALID");
}

TEST(DataCommand, ACopyIsDeepAndAlwaysLogsItsParameters) {
  auto original = std::make_unique<DataCommand>(R"({"name":"a","id":9,"parameters":{"k":"v"}})");
  // Switched off in the original so that the check below shows that the copy does not take over
  // this setting.
  original->SetLogParameters(false);
  const DataCommand copy(*original);
  // If the copy still pointed into the original's JSON, the checks below would read freed memory.
  original.reset();  // the copy owns its own parameters
  EXPECT_TRUE(copy.IsValid());
  EXPECT_TRUE(copy.GetLogParameters());
  EXPECT_EQ(copy.GetId(), 9);
  EXPECT_EQ(copy.GetParameter("k"), Variant("v"));

  LogCapture capture;
  const DataCommand invalid("nonsense");
  // Copying an invalid command is allowed and gives another invalid one.
  const DataCommand invalid_copy(invalid);
  EXPECT_FALSE(invalid_copy.IsValid());
}

TEST(DataCommand, DeeplyNestedTextIsRefusedWithoutRecursion) {
  LogCapture capture;
  // A parser that called itself once per level could exhaust the stack here. The limit of 256
  // levels ends the parsing long before that.
  const std::size_t depth = 100000;
  const std::string text = R"({"name":"SetData","id":1,"parameters":{"data":)" +
                           std::string(depth, '[') + std::string(depth, ']') + "}}";
  const DataCommand command(text);
  EXPECT_FALSE(command.IsValid());
  const auto errors = capture.Texts(google::GLOG_ERROR, "Data");
  ASSERT_EQ(errors.size(), 1u);
  // Searching backwards from position 0 can match only at the very start, so this compares the
  // beginning of the message and leaves the quoted piece of JSON open.
  EXPECT_EQ(errors[0].rfind("Could not parse json string. Error 16: Nesting deeper than "
                            "256 levels.\nPartial JSON:\n...\n",
                            0),
            0u)
      << errors[0];

  // Nesting within the limit parses.
  const std::string fine = R"({"name":"SetData","id":1,"parameters":{"data":)" +
                           std::string(250, '[') + std::string(250, ']') + "}}";
  // The command and its parameters object add two levels to the 250 arrays, which makes 252 and
  // stays below the limit.
  EXPECT_TRUE(DataCommand(fine).IsValid());
}

}  // namespace
}  // namespace corvane::data
