/*
 * Checks the tree of data groups behind one plug-in instance, and the values, commands and
 * analytics of the application group in it. The cases share a fixture that offers the model with
 * its application and project, plus helpers that add songs and slices, send commands and count
 * history steps. Expected structure is kept in tables, which are compared first with what the
 * factory makes and then with the endpoints of a live tree. The undo cases drive a fixed clock,
 * because clearing the status message stamps it with the time, and check the message together with
 * the history position.
 */
#include "corvane/model/application.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "corvane/data/data_group.h"
#include "corvane/model/host.h"
#include "corvane/model/metronome.h"
#include "corvane/model/settings.h"
#include "corvane/model/slice.h"
#include "corvane/model/slice_pad.h"
#include "model_fixture.h"

namespace corvane::quillfin::model {
namespace {

using data::DataGroup;
using test::FixedClock;
using test::ModelTest;

using Policies = DataGroup::ChildPolicies;

// The reference needs no owner: type_info objects live until the program ends.
struct TreeRow {
  const char* name;
  const std::type_info& type;
  Policies policies;
};

// Parents come before their children, from the root down to the slice. Only slicePad may occur
// many times under its parent, which is why it is the one step in an endpoint that carries an
// index.
std::vector<TreeRow> TreeTable() {
  return {
      {"core", typeid(data::CoreDataGroup), {{"application", DataGroup::ONE_TO_ONE}}},
      {"application",
       typeid(Application),
       {{"host", DataGroup::ONE_TO_ONE},
        {"settings", DataGroup::ONE_TO_ONE},
        {"project", DataGroup::ONE_TO_ONE}}},
      {"host", typeid(Host), DataGroup::ALLOW_NO_CHILDREN},
      {"settings", typeid(Settings), DataGroup::ALLOW_NO_CHILDREN},
      {"project", typeid(Project), {{"sourceSong", DataGroup::ONE_TO_ONE}}},
      {"sourceSong",
       typeid(SourceSong),
       {{"metronome", DataGroup::ONE_TO_ONE}, {"slicePalette", DataGroup::ONE_TO_ONE}}},
      {"metronome", typeid(Metronome), DataGroup::ALLOW_NO_CHILDREN},
      {"slicePalette", typeid(SlicePalette), {{"slicePad", DataGroup::ONE_TO_MANY}}},
      {"slicePad", typeid(SlicePad), {{"slice", DataGroup::ONE_TO_ONE}}},
      {"slice", typeid(Slice), DataGroup::ALLOW_NO_CHILDREN},
  };
}

using ModelTree = ModelTest;

TEST_F(ModelTree, FactoryMakesEveryClassByItsNameWithItsChildRule) {
  for (const TreeRow& row : TreeTable()) {
    SCOPED_TRACE(row.name);
    const std::unique_ptr<DataGroup> made = model.GetFactory().Create(row.name);
    ASSERT_NE(made, nullptr);
    // Taken through the pointer, typeid gives the object's real class, so a plain base object
    // under the right name would fail here.
    EXPECT_EQ(typeid(*made), row.type);
    EXPECT_EQ(made->GetName(), row.name);
    EXPECT_EQ(made->GetChildPolicies(), row.policies);
    ASSERT_NE(model.GetFactory().GetPrototype(row.name), nullptr);
  }
}

TEST_F(ModelTree, InstanceTreeAndItsEndpoints) {
  data::CoreDataGroup& root = model.GetRoot();
  SourceSong& song = AddSong();
  // Pad 5 is used so that the index in the endpoints below differs from a default of 0.
  Slice& slice = LaySlice(*song.GetSlicePalette()->GetSlicePad(5), 1.0, 2.0);
  EXPECT_EQ(root.GetId(), 0);
  EXPECT_EQ(model.GetRegistry().GetName(), "QuillfinPlugin");
  struct Row {
    const char* endpoint;
    const DataGroup* group;
  };
  // "project" and "application.project" must lead to the same group: the application's own name
  // may be left out of a path from the root.
  const Row rows[] = {
      {"application", &application},      {"host", &model.GetHost()},
      {"settings", &model.GetSettings()}, {"project", &project},
      {"application.project", &project},  {"application.host", &model.GetHost()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.endpoint);
    EXPECT_EQ(root.FindByEndpoint(row.endpoint), row.group);
  }
  EXPECT_EQ(project.GetEndpoint(&application), "project");
  // Values are found by the same lookup as groups; the last part of the path names the value.
  EXPECT_EQ(root.FindByEndpoint("StatusMessage"), &application.statusMessage);
  EXPECT_EQ(root.FindByEndpoint("project.Quantize"), &project.quantize);
  EXPECT_EQ(root.FindByEndpoint("project.sourceSong.slicePalette.slicePad[5].slice.Level"),
            &slice.level);
  // The way back from group to path. The result is relative to the group passed in, so
  // "application" does not appear, and it fits the lookup above once the value's name is added.
  EXPECT_EQ(slice.GetEndpoint(&application), "project.sourceSong.slicePalette.slicePad[5].slice");
  // Building the instance is no step of the history.
  EXPECT_EQ(Steps(), 0u);
}

TEST_F(ModelTree, ApplicationValuesAreTransientAndNotUndoable) {
  struct Row {
    const char* name;
    const char* text;
    const char* description;
  };
  // In the order in which the application holds its values, since the loop compares by index. A
  // null text means the value is not compared as text: the status message contains the time it was
  // made.
  const Row rows[] = {
      {"SupportedAudioFileExtensions", "",
       "The current supported audio file formats (.wav / .mp3 / .flac / .aiff ... etc.)"},
      {"OutputChannelCount", "16", "Number of output channels"},
      {"StatusMessage", nullptr, "Message struct for sending messages to and from the UI"},
      {"MidiNotes", "C,C#,D,D#,E,F,F#,G,G#,A,A#,B", "Midi notes without octave"},
      {"BaseMidiNote", "36", "Trove's base midi note."},
      {"MidiOctaveOffset", "0", "Offset for detirmining midi octave. Varies between DAWs."},
      {"QtAutomationRequest", "",
       "Can be set to a JSON string containing arguments specifying a QML automation request. "
       "Once the request is resolved, QtAutomationResponse will be set appropriately."},
      {"QtAutomationResponse", "",
       "Will be set to a JSON string containing the result of a QML automation request once the "
       "request resolves."},
  };
  const auto& values = application.GetDataValues();
  // Fatal, because the loop below indexes the table by the position of each value and must not run
  // past its end.
  ASSERT_EQ(values.size(), std::size(rows));
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(values[i]->GetName(), rows[i].name);
    EXPECT_STREQ(values[i]->GetDescription(), rows[i].description);
    EXPECT_TRUE(values[i]->IsTransient());
    EXPECT_TRUE(values[i]->SkipsUndo());
    if (rows[i].text != nullptr) EXPECT_EQ(values[i]->ToString(), rows[i].text);
  }
  EXPECT_STREQ(application.GetDescription(),
               "This is the main application/plugin data group which represents running instance "
               "and holds child project groups and commands to work with them");
  EXPECT_EQ(application.midiNotes.Get().size(), 12u);
  // The message an application starts with already has the type "Error", with an empty text. The
  // undo cases look for this same state after clearing.
  EXPECT_EQ(application.statusMessage.Get().type, "Error");
  EXPECT_EQ(application.statusMessage.Get().text, "");
  EXPECT_GT(application.statusMessage.Get().timestamp, 0);
}

TEST_F(ModelTree, OutputChannelCountAsTheShellGivesIt) {
  // Differs from the 16 that the fixture's instance shows, so the number must come from the
  // constructor argument.
  InstanceModel seventeen(17);
  EXPECT_EQ(seventeen.GetApplication().outputChannelCount.Get(), 17u);
}

TEST_F(ModelTree, SaveOfTheApplicationHoldsNoneOfItsValues) {
  rapidjson::Document document;
  document.Parse(Stored(application).c_str());
  ASSERT_TRUE(document.IsObject());
  const rapidjson::Value& content = document["application"];
  std::vector<std::string> members;
  for (const auto& member : content.GetObject()) members.emplace_back(member.name.GetString());
  // Only the child groups remain, in order, because each of the application's own values is
  // transient.
  EXPECT_EQ(members, (std::vector<std::string>{"host", "settings", "project"}));
  // Still written as an object, but an empty one.
  EXPECT_EQ(content["host"].MemberCount(), 0u);
}

using UndoRedo = ModelTest;

TEST_F(UndoRedo, AnswerSuccessAndClearTheStatusMessageInEveryState) {
  FixedClock clock(1000);
  // The posted message has the type "Warning", so finding "Error" shows that the whole message was
  // replaced and not just its text. The stamp has to be the time of the command.
  const auto expect_cleared = [&](std::int64_t stamp) {
    const Message& shown = application.statusMessage.Get();
    EXPECT_EQ(shown.text, "");
    EXPECT_EQ(shown.type, "Error");
    EXPECT_EQ(shown.url_text, "");
    EXPECT_EQ(shown.url_link, "");
    EXPECT_EQ(shown.timestamp, stamp);
  };
  const auto post = [&] { application.PostStatusMessage(Message("Look", "Warning", "", "")); };

  // Empty history.
  post();
  // The clock moves between the post and the command, here from 1000 to 2000, so the stamp cannot
  // be the one from the posted message.
  clock.Set(2000);
  EXPECT_EQ(Run("application", "Undo").type, data::CommandResponse::SUCCESS);
  expect_cleared(2000);
  post();
  clock.Set(2001);
  EXPECT_EQ(Run("application", "Redo").type, data::CommandResponse::SUCCESS);
  expect_cleared(2001);

  // One action.
  ASSERT_EQ(SetData("project.Quantize", "true").type, data::CommandResponse::SUCCESS);
  // Exactly one undoable step; the position checks below rely on it.
  ASSERT_EQ(Steps(), 1u);
  post();
  clock.Set(3000);
  EXPECT_EQ(Run("application", "Undo").type, data::CommandResponse::SUCCESS);
  expect_cleared(3000);
  EXPECT_FALSE(project.quantize.Get());
  // The position counts the actions in effect: 0 after the undo, 1 again after the redo. The step
  // itself stays in the history, so it can be redone.
  EXPECT_EQ(model.GetHistory().GetPosition(), 0u);

  post();
  clock.Set(3001);
  EXPECT_EQ(Run("application", "Redo").type, data::CommandResponse::SUCCESS);
  expect_cleared(3001);
  EXPECT_TRUE(project.quantize.Get());

  // At the newest action the history stays, the bar is cleared all the same.
  post();
  clock.Set(4000);
  EXPECT_EQ(Run("application", "Redo").type, data::CommandResponse::SUCCESS);
  expect_cleared(4000);
  EXPECT_EQ(model.GetHistory().GetPosition(), 1u);
  EXPECT_EQ(Steps(), 1u);
  EXPECT_TRUE(project.quantize.Get());
}

TEST_F(UndoRedo, WithoutAHistoryTheyAnswerSuccessAndDoNothing) {
  // Made outside any model, so it has no history to reach. The message then stays as posted,
  // whereas an instance with an empty history clears it.
  Application lone;
  lone.PostStatusMessage(Message("Look", "Warning", "", ""));
  const data::CallerID caller;
  const data::DataCommand undo("Undo", -1, "application");
  EXPECT_EQ(lone.ProcessCommand(undo, caller).type, data::CommandResponse::SUCCESS);
  EXPECT_EQ(lone.statusMessage.Get().text, "Look");
}

// Keeps each event as one text joined by slashes, so an empty label leaves a trailing slash, as in
// "Beatgrid/Edit/".
class RecordingAnalytics : public Application::AnalyticsInterface {
 public:
  void SendEvent(const std::string& category, const std::string& action,
                 const std::string& label) override {
    events.push_back(category + "/" + action + "/" + label);
  }
  std::vector<std::string> events;
};

TEST_F(ModelTree, AnalyticsEventsReachTheAttachedControllerOnly) {
  application.SendAnalyticsEvent("a", "b", "c");  // nobody attached: nothing happens
  RecordingAnalytics analytics;
  application.AttachController<Application::AnalyticsInterface>(analytics);
  application.SendAnalyticsEvent("Beatgrid", "Edit", "");
  // One entry only: the event sent before the controller was attached was dropped and not queued
  // for it.
  EXPECT_EQ(analytics.events, (std::vector<std::string>{"Beatgrid/Edit/"}));
  // The application belongs to the fixture and outlives this local controller, so it is detached
  // before the controller is destroyed.
  application.DetachController<Application::AnalyticsInterface>();
}

}  // namespace
}  // namespace corvane::quillfin::model
