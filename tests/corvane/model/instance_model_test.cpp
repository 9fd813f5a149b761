/*
 * Drives a whole instance model from its outer edges: commands sent through the registry, raw
 * command text, and stored project text. The fixture hands each test a model of its own, so the
 * history begins empty and a test's later checks rest on what its earlier commands left behind.
 * The last test uses the model only for its serialization and loads into groups that stand outside
 * the model's tree.
 */
#include "corvane/model/instance_model.h"

#include <gtest/gtest.h>

#include <string>

#include "corvane/model/slice.h"
#include "corvane/model/slice_pad.h"
#include "model_fixture.h"

namespace corvane::quillfin::model {
namespace {

using test::ModelTest;

using InstanceModelTest = ModelTest;

// One recorded step moves between the two sides: SetData makes it undoable, Undo leaves it only
// redoable, and Redo brings it back. The commands are asserted because the checks after a failed
// one would describe another state.
TEST_F(InstanceModelTest, UndoAndRedoAvailabilityFollowTheHistory) {
  EXPECT_FALSE(project.undoAvailable.Get());
  EXPECT_FALSE(project.redoAvailable.Get());
  ASSERT_EQ(SetData("project.VelocitySensitive", "true").type, data::CommandResponse::SUCCESS);
  EXPECT_TRUE(project.undoAvailable.Get());
  EXPECT_FALSE(project.redoAvailable.Get());
  ASSERT_EQ(Run("application", "Undo").type, data::CommandResponse::SUCCESS);
  EXPECT_FALSE(project.undoAvailable.Get());
  EXPECT_TRUE(project.redoAvailable.Get());
  ASSERT_EQ(Run("application", "Redo").type, data::CommandResponse::SUCCESS);
  EXPECT_TRUE(project.undoAvailable.Get());
  EXPECT_FALSE(project.redoAvailable.Get());
}

TEST_F(InstanceModelTest, CommandTextsAnswerTheirResponses) {
  // A handler's run time is whatever the machine took, so it is checked only as a count of
  // milliseconds; a command that reached no handler answers -1.
  struct Case {
    const char* command;
    const char* fields;
    bool handlerRan;
  };
  // The cases share one model and run in order. Only the first one changes it, and the check after
  // the loop counts on the refused ones leaving that change alone.
  const Case cases[] = {
      {R"({"endpoint":"application.project.Quantize","name":"SetData","parameters":{"data":true}})",
       R"({"type":"SUCCESS","error":"")", true},
      {R"({"endpoint":"application.project","name":"SetQuantize","parameters":{"quantize":1}})",
       R"({"type":"INVALID_COMMAND","error":"SetQuantize command has to specify quantize parameter")",
       true},
      {R"({"endpoint":"application.project","name":"Nothing","parameters":{}})",
       R"({"type":"COMMAND_NOT_FOUND","error":"Cannot find command!")", false},
      {"not json", R"({"type":"INVALID_COMMAND","error":"Invalid message")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string response = model.RunCommandText(c.command);
    // The expected fields stop short of the closing brace, so the time can follow them as the last
    // member.
    const std::string prefix = std::string(c.fields) + R"(,"execution_time":)";
    ASSERT_EQ(response.compare(0, prefix.size(), prefix), 0) << response;
    ASSERT_EQ(response.back(), '}') << response;
    // Cuts out what lies between the prefix and the closing brace: for an ending of
    // "execution_time":0} that is "0".
    const std::string time = response.substr(prefix.size(), response.size() - prefix.size() - 1);
    ASSERT_FALSE(time.empty()) << response;
    // stoll stops at the first character that is no digit, so extra members after the number would
    // slip past it without this check.
    ASSERT_EQ(time.find_first_not_of("-0123456789"), std::string::npos) << response;
    if (c.handlerRan) {
      EXPECT_GE(std::stoll(time), 0) << response;
    } else {
      EXPECT_EQ(time, "-1") << response;
    }
  }
  // Still true from the first case: the refused SetQuantize, whose parameter is the number 1, did
  // not touch it.
  EXPECT_TRUE(project.quantize.Get());
}

// A stored text of an older layout may carry members that no value of the group declares; a
// model group drops them, so the next save does not write them again.
TEST_F(InstanceModelTest, ModelGroupsReadOnlyTheValuesTheyDeclare) {
  Slice slice;
  ASSERT_TRUE(model.GetStateSerialization().Deserialize(
      slice,
      R"({"slice":{"StartPosition":2.0,"SourcePosition":4.0,"Length":1.5,"Name":"x","Old":true}})"));
  // The count is that of the declared values; SourcePosition, Length and Old added none, and their
  // presence did not make the load fail.
  EXPECT_EQ(slice.GetDataValues().size(), 11u);
  EXPECT_EQ(slice.startPosition.Get(), 2.0);
  EXPECT_EQ(Stored(slice).find("SourcePosition"), std::string::npos);

  data::DataGroup plain("plain", "a group of no fixed layout");
  ASSERT_TRUE(
      model.GetStateSerialization().Deserialize(plain, R"({"plain":{"SourcePosition":4.0}})"));
  // A plain group takes the opposite course and creates a value for a member it did not know.
  EXPECT_NE(plain.FindDataValue("SourcePosition"), nullptr);
}

}  // namespace
}  // namespace corvane::quillfin::model
