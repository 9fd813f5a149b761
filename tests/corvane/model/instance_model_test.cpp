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
  struct Case {
    const char* command;
    const char* response;
  };
  const Case cases[] = {
      {R"({"endpoint":"application.project.Quantize","name":"SetData","parameters":{"data":true}})",
       R"({"type":"SUCCESS","error":"","execution_time":0})"},
      {R"({"endpoint":"application.project","name":"SetQuantize","parameters":{"quantize":1}})",
       R"({"type":"INVALID_COMMAND","error":"SetQuantize command has to specify quantize parameter","execution_time":0})"},
      {R"({"endpoint":"application.project","name":"Nothing","parameters":{}})",
       R"({"type":"COMMAND_NOT_FOUND","error":"Cannot find command!","execution_time":-1})"},
      {"not json", R"({"type":"INVALID_COMMAND","error":"Invalid message","execution_time":-1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(model.RunCommandText(c.command), c.response);
  }
  EXPECT_TRUE(project.quantize.Get());
}

// A stored text of an older layout may carry members that no value of the group declares; a
// model group drops them, so the next save does not write them again.
TEST_F(InstanceModelTest, ModelGroupsReadOnlyTheValuesTheyDeclare) {
  Slice slice;
  ASSERT_TRUE(model.GetStateSerialization().Deserialize(
      slice,
      R"({"slice":{"StartPosition":2.0,"SourcePosition":4.0,"Length":1.5,"Name":"x","Old":true}})"));
  EXPECT_EQ(slice.GetDataValues().size(), 11u);
  EXPECT_EQ(slice.startPosition.Get(), 2.0);
  EXPECT_EQ(Stored(slice).find("SourcePosition"), std::string::npos);

  data::DataGroup plain("plain", "a group of no fixed layout");
  ASSERT_TRUE(
      model.GetStateSerialization().Deserialize(plain, R"({"plain":{"SourcePosition":4.0}})"));
  EXPECT_NE(plain.FindDataValue("SourcePosition"), nullptr);
}

}  // namespace
}  // namespace corvane::quillfin::model
