/*
 * Exercises data objects from the outside: ids and registration, endpoints, the command table, and
 * running a command. The first tests use loose objects and local registries, so they depend on
 * nothing but their own set-up. The later ones place a Mixer under the fixture's application
 * group, send it commands, and then compare three traces of the same run: the response, the
 * captured log lines and the undo list. The handlers change the model through its values, and
 * these changes are what the undo list collects.
 */
#include <gtest/gtest.h>

#include "corvane/data/data.h"
#include "corvane/data/data_group.h"
#include "corvane/data/data_value.h"
#include "data_tree_fixture.h"

namespace corvane::data::test {
namespace {

// A model group with commands of its own: "Bump" changes two values, "Nudge" names its undo
// action, "Fail" answers with an error and "Nothing" changes nothing.
class Mixer : public DataGroup {
 public:
  Mixer() : DataGroup("mixer", "a test group") {
    level = CreateDataValue<double>("Level", 0.0, "level");
    pan = CreateDataValue<int>("Pan", 0, "pan");
    AddMemberCommand("Bump", "Raise level and pan", &Mixer::OnBump);
    // The fourth argument is the undo name: the action list shows "Nudge the level", while Bump,
    // which has none, is listed under its command name.
    AddMemberCommand("Nudge", "Raise the level", &Mixer::OnNudge, "Nudge the level");
    AddMemberCommand("Fail", "Always refuses", &Mixer::OnFail);
    AddMemberCommand("Nothing", "Changes nothing", &Mixer::OnNothing);
  }

  // Changes two values in one handler so that a single undo has to restore both. From the start
  // values one run gives level 1.0 and pan 1.
  CommandResponse OnBump(const DataCommand&, const CallerID& caller) {
    level->Set(level->Get() + 1, &caller);
    pan->Set(pan->Get() + 1, &caller);
    return CommandResponse();
  }
  // The step differs from Bump's, so the level tells which commands are still applied: Bump then
  // Nudge gives 1.5, and undoing Nudge alone gives 1.0.
  CommandResponse OnNudge(const DataCommand&, const CallerID& caller) {
    level->Set(level->Get() + 0.5, &caller);
    return CommandResponse();
  }
  // A response built from a text is an error with that text; the error test expects it to have the
  // type INVALID_COMMAND.
  CommandResponse OnFail(const DataCommand&, const CallerID&) { return CommandResponse("refused"); }
  CommandResponse OnNothing(const DataCommand&, const CallerID&) { return CommandResponse(); }

  // Plain pointers to values created through the group; nothing here deletes them, and they must
  // not be used once the mixer is gone.
  DataValue<double>* level;
  DataValue<int>* pan;
};

// The DataTree constructor runs first, so application already exists and is registered when the
// mixer is added to it.
class DataObject : public DataTree {
 protected:
  DataObject() {
    // The downcast holds because the group returned is the Mixer just handed over; application
    // owns it from here on.
    mixer = static_cast<Mixer*>(application->AddChildGroup(std::make_unique<Mixer>()));
  }
  Mixer* mixer;
};

TEST(DataId, SetIdRefusesBadIdsAndRegisteredObjectsWithTheirTexts) {
  corvane::test::LogCapture log;
  DataValue<int> loose("Loose", 0, "a value");
  // A refused id leaves the old one in place, here INVALID_ID. INVALID_ID itself is accepted
  // further down, as the way to clear an id.
  loose.SetId(-2);
  EXPECT_EQ(loose.GetId(), Data::INVALID_ID);
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR,
                           "[Data] Invalid ID! ID must be positive value or Data::INVALID_ID"));
  loose.SetId(7);
  EXPECT_EQ(loose.GetId(), 7);
  loose.SetId(Data::INVALID_ID);
  EXPECT_EQ(loose.GetId(), Data::INVALID_ID);

  // Declared after loose, so it is destroyed first; loose has to leave it before the test ends.
  DataRegistry registry("Test");
  loose.SetRegistry(&registry);
  EXPECT_EQ(loose.GetId(), 0);
  loose.SetId(9);
  EXPECT_EQ(loose.GetId(), 0);
  EXPECT_TRUE(log.Contains(
      google::GLOG_ERROR,
      "[Data] This DataObject is registered to a DataRegistry, setting a new ID is going to mess "
      "up that connection so I'm not going to let you do this."));
  // Leaving clears the id as well as the table entry, so the object holds no number that the
  // registry could give a meaning to.
  loose.SetRegistry(nullptr);
  EXPECT_EQ(loose.GetId(), Data::INVALID_ID);
  EXPECT_EQ(registry.FindData(0), nullptr);
}

TEST(DataId, MovingToAnotherRegistryGivesAFreshIdAndAWantedIdIsKept) {
  DataRegistry first("First");
  DataRegistry second("Second");
  DataValue<int> a("A", 0, "a"), b("B", 0, "b"), c("C", 0, "c");
  a.SetRegistry(&first);
  b.SetRegistry(&first);
  c.SetId(40);
  c.SetRegistry(&second);
  EXPECT_EQ(c.GetId(), 40);
  // b held 1 in the first registry but does not bring it along: the second one's highest id is 40,
  // so b gets 41, not the free 0 or 1.
  b.SetRegistry(&second);
  EXPECT_EQ(b.GetId(), 41);
  EXPECT_EQ(first.FindData(1), nullptr);
  EXPECT_EQ(second.FindData(41), &b);
  b.SetRegistry(nullptr);
  c.SetRegistry(nullptr);
  a.SetRegistry(nullptr);
}

TEST(DataEndpoint, ValuesAndGroupsAnswerRelativeToAnyAncestor) {
  DataGroup top("top", "t", {{"middle", DataGroup::ONE_TO_ONE}});
  auto* middle = top.AddChildGroup(std::make_unique<DataGroup>("middle", "m"));
  auto* value = middle->CreateDataValue<int>("Gain", 0, "g");
  DataGroup stranger("stranger", "s");

  // The ancestor asked about is left out of the path, so the direct parent gives the bare name.
  // Without an argument the path includes the root.
  EXPECT_EQ(value->GetEndpoint(middle), "Gain");
  EXPECT_EQ(value->GetEndpoint(&top), "middle.Gain");
  EXPECT_EQ(value->GetEndpoint(), "top.middle.Gain");
  EXPECT_EQ(value->GetEndpoint(&stranger), std::nullopt);
  EXPECT_EQ(middle->GetEndpoint(&top), "middle");
  // A value without a parent has no endpoint at all, not even its own name.
  DataValue<int> orphan("Orphan", 0, "o");
  EXPECT_EQ(orphan.GetEndpoint(), std::nullopt);
}

TEST(DataCommands, TheFirstCommandOfANameStays) {
  DataGroup group("g", "g");
  int first = 0, second = 0;
  group.AddCommand("Go", Data::CommandProcessor("first", [&](const DataCommand&, const CallerID&) {
                     ++first;
                     return CommandResponse();
                   }));
  group.AddCommand("Go", Data::CommandProcessor("second", [&](const DataCommand&, const CallerID&) {
                     ++second;
                     return CommandResponse();
                   }));
  const CallerID caller;
  // The group has no registry, so this also shows that a command runs without one.
  group.ProcessCommand(DataCommand("Go", 0, "g"), caller);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_STREQ(group.GetCommands().at("Go").description, "first");
}

// The standard commands come first, however late the table is made: a class's own command of
// such a name is refused as any second one is, and only a replacement takes its place.
TEST(DataCommands, TheStandardCommandsComeBeforeTheClasssOwn) {
  class Claiming : public DataGroup {
   public:
    Claiming() : DataGroup("claiming", "claims a standard name") {
      // This runs after the base constructor, yet the standard entry must win. The handlers are
      // null because the test reads names and descriptions and runs none of these commands.
      AddCommand("InsertChildGroup", CommandProcessor("own insert", nullptr));
      AddCommand("Own", CommandProcessor("own", nullptr));
    }
    void Replace() { ReplaceCommand("RemoveChildGroup", CommandProcessor("own remove", nullptr)); }
  };
  Claiming group;
  group.Replace();
  std::vector<std::string> names;
  for (const auto& [name, processor] : group.GetCommands()) names.push_back(name);
  // Six standard names and "Own", in name order: neither the refused command nor the replacement
  // adds an entry.
  EXPECT_EQ(names, (std::vector<std::string>{"DidInsertChildGroup", "DidRemoveChildGroup",
                                             "DidRequestAllData", "InsertChildGroup", "Own",
                                             "RemoveChildGroup", "RequestAllData"}));
  EXPECT_STREQ(group.GetCommands().at("InsertChildGroup").description,
               "Add a child group given the index");
  EXPECT_STREQ(group.GetCommands().at("RemoveChildGroup").description, "own remove");
  // A const value on which no command has run yet must already know its standard commands, and
  // must not know those of groups.
  const DataValue<int> value("Gain", 0, "g");
  EXPECT_TRUE(value.HasCommand("SetData"));
  EXPECT_TRUE(value.HasCommand("DidSetData"));
  EXPECT_FALSE(value.HasCommand("InsertChildGroup"));
}

TEST_F(DataObject, ModelCommandsAreLoggedWithTheirParametersAndTime) {
  // OnBump ignores "step"; it is there to show up in the log line.
  DataCommand bump(R"({"name":"Bump","id":)" + std::to_string(mixer->GetId()) +
                   R"(,"parameters":{"step":1}})");
  const CommandResponse response = mixer->ProcessCommand(bump, anybody);
  EXPECT_EQ(response.type, CommandResponse::SUCCESS);
  // A quick handler may take 0 ms, so zero must pass; -1 is what a command that was not found
  // reports.
  EXPECT_GE(response.executionTime, 0);
  const auto lines = log.Texts(google::GLOG_INFO, "Data");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"(Process command: Bump {"step":1})");
  // The expected text is built from the measured time, so the check does not depend on the
  // machine's speed.
  EXPECT_EQ(lines[1], "Finished command: Bump (" + std::to_string(response.executionTime) + " ms)");

  log.Clear();
  // Without parameter logging the braces go too; a command that merely has no parameters is logged
  // with "{}".
  bump.SetLogParameters(false);
  mixer->ProcessCommand(bump, anybody);
  EXPECT_EQ(log.Texts(google::GLOG_INFO, "Data")[0], "Process command: Bump");
}

TEST_F(DataObject, FrameworkCommandsAreNotLogged) {
  // The group commands are sent to a value, which does not have them. Silence therefore goes by
  // the name, not by whether the command is found.
  for (const char* name :
       {"RequestAllData", "DidRequestAllData", "InsertChildGroup", "DidInsertChildGroup",
        "RemoveChildGroup", "DidRemoveChildGroup", "SetData", "DidSetData"}) {
    SCOPED_TRACE(name);
    log.Clear();
    mixer->level->ProcessCommand(DataCommand(name, mixer->level->GetId(), "Level"), anybody);
    EXPECT_EQ(log.Count(google::GLOG_INFO, "Data"), 0);
  }
}

TEST_F(DataObject, AnUnknownCommandIsNotFoundAfterItsAnnouncement) {
  const CommandResponse response = mixer->ProcessCommand(DataCommand("Jump", 2, "mixer"), anybody);
  EXPECT_EQ(response.type, CommandResponse::COMMAND_NOT_FOUND);
  EXPECT_EQ(response.error, "Cannot find command!");
  EXPECT_EQ(response.executionTime, -1);
  const auto lines = log.Texts(google::GLOG_INFO, "Data");
  // One line means the announcement came without a "Finished command" line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Process command: Jump {}");
  EXPECT_EQ(actions().GetActionCount(), 0u);
}

TEST_F(DataObject, ACommandIsOneUndoActionNamedAfterItOrItsUndoName) {
  mixer->ProcessCommand(DataCommand("Bump", mixer->GetId(), "mixer"), anybody);
  mixer->ProcessCommand(DataCommand("Nudge", mixer->GetId(), "mixer"), anybody);
  // This changes nothing, so three commands leave two actions.
  mixer->ProcessCommand(DataCommand("Nothing", mixer->GetId(), "mixer"), anybody);
  EXPECT_EQ(actions().GetActionNames(), (std::vector<std::string>{"Bump", "Nudge the level"}));

  // The level goes from 1.5 to 1.0 as Nudge is undone, then to 0.0 with Bump, which takes pan back
  // as well.
  actions().Undo();
  EXPECT_EQ(mixer->level->Get(), 1.0);
  actions().Undo();
  EXPECT_EQ(mixer->level->Get(), 0.0);
  EXPECT_EQ(mixer->pan->Get(), 0);
}

TEST_F(DataObject, AnErrorResponseComesBackUnchangedApartFromItsTime) {
  const CommandResponse response = mixer->ProcessCommand(DataCommand("Fail", 2, "mixer"), anybody);
  EXPECT_EQ(response.type, CommandResponse::INVALID_COMMAND);
  EXPECT_EQ(response.error, "refused");
  // A time of zero or more shows that the handler ran, unlike the -1 of an unknown command.
  EXPECT_GE(response.executionTime, 0);
}

TEST_F(DataObject, ACommandInsideAnOpenActionJoinsIt) {
  const std::int32_t gesture = actions().BeginAction("Gesture");
  mixer->ProcessCommand(DataCommand("Bump", mixer->GetId(), "mixer"), anybody);
  mixer->ProcessCommand(DataCommand("Nudge", mixer->GetId(), "mixer"), anybody);
  actions().EndAction(gesture);
  // Neither command's own name appears, and the one undo below takes the level from 1.5 straight
  // to 0.0.
  EXPECT_EQ(actions().GetActionNames(), std::vector<std::string>{"Gesture"});
  actions().Undo();
  EXPECT_EQ(mixer->level->Get(), 0.0);
}

TEST_F(DataObject, ACommandWhileRecordingIsPausedRunsWithoutAction) {
  {
    // The pause lasts until the end of this block. It stops the recording, not the command, so the
    // level still changes.
    ScopedRecordingPause pause(&actions());
    mixer->ProcessCommand(DataCommand("Bump", mixer->GetId(), "mixer"), anybody);
  }
  EXPECT_EQ(mixer->level->Get(), 1.0);
  EXPECT_EQ(actions().GetActionCount(), 0u);
}

TEST_F(DataObject, SetDataOpensNoActionButTheValueRecordsItsOwn) {
  EXPECT_TRUE(Run(R"({"name":"SetData","id":)" + std::to_string(mixer->level->GetId()) +
                  R"(,"parameters":{"data":0.25}})"));
  // The name comes from the value; an action opened for the command would have been called
  // "SetData".
  EXPECT_EQ(actions().GetActionNames(), std::vector<std::string>{"Change Level"});
}

}  // namespace
}  // namespace corvane::data::test
