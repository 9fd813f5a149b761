/*
 * Exercises the registry in its two roles: handing out and looking up ids, and routing commands
 * and their answers. The id tests use registries of their own and follow the numbers as objects
 * join, leave and ask for an id. The routing tests send JSON through the fixture's registry and
 * then drain the outgoing queue, where replies and change messages share one order. Replies need
 * only the queue, while change messages also need a client that wants them, so a test calls
 * ConnectClient before it expects any.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "corvane/data/data_registry.h"
#include "corvane/data/data_value.h"
#include "data_tree_fixture.h"

namespace corvane::data::test {
namespace {

using corvane::test::LogCapture;

TEST(RegistryIds, IdsAreNeverReusedAndAWantedIdRaisesTheHighest) {
  DataRegistry registry("Test");
  DataValue<int> a("A", 0, "a"), b("B", 0, "b"), c("C", 0, "c");
  a.SetRegistry(&registry);
  b.SetRegistry(&registry);
  EXPECT_EQ(b.GetId(), 1);
  b.SetRegistry(nullptr);
  // 1 is free again after b left, but c gets 2: the next id follows the highest ever handed out,
  // not the gaps.
  c.SetRegistry(&registry);
  EXPECT_EQ(c.GetId(), 2);

  DataValue<int> wanted("Wanted", 0, "w");
  // The highest id is 2, so this asks for 7. Granting it moves the highest to 7, and b, coming
  // back, gets 8 instead of its old 1.
  wanted.SetId(registry.GetHighestId() + 5);
  wanted.SetRegistry(&registry);
  EXPECT_EQ(registry.GetHighestId(), 7);
  b.SetRegistry(&registry);
  EXPECT_EQ(b.GetId(), 8);
  for (Data* object : {static_cast<Data*>(&a), static_cast<Data*>(&b), static_cast<Data*>(&c),
                       static_cast<Data*>(&wanted)}) {
    object->SetRegistry(nullptr);
  }
}

TEST(RegistryIds, LookupsOfIdsNeverHandedOutAreLogged) {
  LogCapture log;
  DataRegistry registry("Test");
  const std::string never =
      "[Data] The identifier of a data object will always exist in the data registry.";
  // Nothing has been registered yet, so even 0 counts as an id never handed out.
  EXPECT_EQ(registry.GetData(0), nullptr);
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, never));

  DataValue<int> a("A", 0, "a"), b("B", 0, "b");
  a.SetRegistry(&registry);
  b.SetRegistry(&registry);
  b.SetRegistry(nullptr);
  log.Clear();
  EXPECT_EQ(registry.GetData(1), nullptr);  // handed out, gone: quiet
  EXPECT_EQ(log.Count(google::GLOG_ERROR, "Data"), 0);
  // A negative id is reported like one never handed out, not quietly like one whose object has
  // left.
  EXPECT_EQ(registry.GetData(-1), nullptr);
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, never));
  EXPECT_EQ(registry.GetData(0), &a);

  log.Clear();
  // The two texts tell the cases apart: 1 was handed out and is empty now, while 5 lies beyond the
  // highest id.
  registry.Unregister(1);
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "[Data] No data located at this ID!"));
  registry.Unregister(5);
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "[Data] Registry index doesn't exist!"));
  a.SetRegistry(nullptr);
}

// A refused wanted id leaves the object outside the table; when it goes, the entry of the
// object that does hold the id must stay.
TEST(RegistryIds, ARefusedObjectLeavingDoesNotEraseTheHolder) {
  LogCapture log;
  DataRegistry registry("Test");
  // Without this there would be no action list to show that the refused object records nothing.
  registry.EnableUndo();
  DataValue<int> holder("Holder", 0, "h");
  holder.SetRegistry(&registry);
  {
    DataValue<int> latecomer("Latecomer", 0, "l");
    latecomer.SetId(0);
    latecomer.SetRegistry(&registry);
    EXPECT_TRUE(
        log.Contains(google::GLOG_ERROR,
                     "[Data] Desired ID (0) for Latecomer has already been taken by Holder!"));
    // The refused object keeps the number it wanted, so an id alone does not prove registration;
    // IsRegistered does.
    EXPECT_EQ(latecomer.GetId(), 0);
    EXPECT_FALSE(latecomer.IsRegistered());
    EXPECT_EQ(registry.GetData(0), &holder);
    // Its changes stay its own: an undo record under the shared id would reach the holder.
    latecomer.Set(3);
    EXPECT_EQ(registry.GetActionList()->GetActionCount(), 0u);
  }
  // The latecomer has been destroyed by now, still carrying id 0.
  EXPECT_EQ(registry.GetData(0), &holder);
  // Declared outside the block so that it outlives mover, which is still registered in it when the
  // block ends.
  DataRegistry other("Other");
  {
    DataValue<int> mover("Mover", 0, "m");
    mover.SetId(0);
    mover.SetRegistry(&registry);  // refused
    mover.SetRegistry(&other);     // leaves without touching the holder's entry
    EXPECT_EQ(registry.GetData(0), &holder);
    // The other registry is empty, so 0 is free there and both registries hold an object under the
    // same id.
    EXPECT_EQ(other.GetData(0), &mover);
  }
  holder.SetRegistry(nullptr);
}

// A stored or client text may name any id; one past the bound would leave the objects made later
// without ids, so it is not honoured and the object takes the next free id.
TEST(RegistryIds, AWantedIdPastTheBoundTakesTheNextFreeId) {
  LogCapture log;
  DataRegistry registry("Test");
  const std::int32_t bound = DataRegistry::kMaxWantedId;
  DataValue<int> largest("Largest", 0, "l"), past("Past", 0, "p"), at("At", 0, "a"),
      next("Next", 0, "n");
  // The largest 32-bit id has no successor. Unlike an id already taken, it does not keep the
  // object out: the object is registered under 0, with a warning.
  largest.SetId(std::numeric_limits<std::int32_t>::max());
  largest.SetRegistry(&registry);
  EXPECT_EQ(largest.GetId(), 0);
  EXPECT_TRUE(largest.IsRegistered());
  EXPECT_TRUE(log.Contains(google::GLOG_WARNING,
                           "[Data] The wanted ID (2147483647) for Largest is too "
                           "large; it takes the next free ID instead."));
  past.SetId(bound + 1);
  past.SetRegistry(&registry);
  // Had either oversized wish raised the highest id, this would not be 1.
  EXPECT_EQ(past.GetId(), 1);

  at.SetId(bound);  // the bound itself is honoured, and the ids after it stay free
  at.SetRegistry(&registry);
  EXPECT_EQ(at.GetId(), bound);
  next.SetRegistry(&registry);
  // The bound limits wanted ids only; the counter itself may go past it. The same number was
  // turned down as a wish above.
  EXPECT_EQ(next.GetId(), bound + 1);
  EXPECT_EQ(registry.GetData(bound + 1), &next);
  // An oversized wish is a warning, not an error, so the error log must stay empty.
  EXPECT_EQ(log.Count(google::GLOG_ERROR, "Data"), 0);
  for (Data* object : {static_cast<Data*>(&largest), static_cast<Data*>(&past),
                       static_cast<Data*>(&at), static_cast<Data*>(&next)}) {
    object->SetRegistry(nullptr);
  }
}

TEST(RegistryDump, ListsObjectsInIdOrderAndIsLoggedWhenTheRegistryDiesWithObjects) {
  LogCapture log;
  // Held by pointer so that the registry can be destroyed while the tree still exists.
  auto registry = std::make_unique<DataRegistry>("Test");
  auto core = std::make_unique<CoreDataGroup>();
  core->CreateDataValue<int>("Count", 0, "c");
  // Registers the group and the value created in it beforehand, the group first: core gets 0 and
  // Count gets 1.
  core->SetRegistry(registry.get());
  EXPECT_EQ(registry->DebugDump(), "Registry: \n(0)\tDataGroup\tcore\n(1)\tDataValue\tCount\n\n\n");
  registry.reset();
  EXPECT_TRUE(log.Contains(
      google::GLOG_ERROR,
      "[Data] You've still got data registered!  Check debug_dump variable for the list."));
  // The tree outlived its registry and leaves without reaching back into it.
  EXPECT_EQ(core->GetRegistry(), nullptr);
  // Destroying the tree now would touch freed memory if its objects still pointed at the registry.
  core.reset();
}

// Sets the outgoing queue but does not ask for changes, so replies can flow from the start and
// change messages wait for ConnectClient.
class Registry : public DataTree {
 protected:
  Registry() {
    level = application->CreateDataValue<double>("Level", 0.0, "level");
    registry.SetOutgoingQueue(&outgoing);
  }
  // The extra text goes inside the parameters object, right after the data, so it must bring its
  // own leading comma: ,"RequestID":7 gives {"data":0.5,"RequestID":7}. An empty text makes a
  // command that asks for no reply.
  std::string SetLevel(const std::string& extra) {
    return R"({"name":"SetData","id":)" + std::to_string(level->GetId()) +
           R"(,"parameters":{"data":0.5)" + extra + "}}";
  }
  DataValue<double>* level;
};

TEST_F(Registry, RunsCommandsByIdAndByEndpointFromCore) {
  // core has 0 and application 1. The tests below write the ids 1 and 2 out in their messages, so
  // another object registered earlier would break them.
  EXPECT_EQ(level->GetId(), 2);
  EXPECT_TRUE(Run(SetLevel("")));
  EXPECT_EQ(level->Get(), 0.5);
  // The path starts below core, whose own name is not part of it.
  EXPECT_TRUE(
      Run(R"({"name":"SetData","endpoint":"application.Level","parameters":{"data":0.75}})"));
  EXPECT_EQ(level->Get(), 0.75);
  // No request id was sent and no client wants changes, so neither kind of message may appear.
  EXPECT_TRUE(TakeOutgoing().empty());
}

TEST_F(Registry, RefusalsAreLoggedAndReportedAsEndpointNotFound) {
  const std::string gone =
      "Trying to process a command on a Data object that doesn't exist or has been removed from "
      "the registry";
  struct Case {
    std::string json;
    std::string error;
    bool lookup_speaks;  // an id beyond the highest: the lookup logs first
  };
  // In turn: a negative id, an object that exists but has no SetData, an id beyond the highest, an
  // unknown name, and a path with an empty part, which is refused rather than skipped.
  const std::vector<Case> cases = {
      {R"({"name":"SetData","id":-3,"parameters":{"data":1.0}})", "Invalid data ID", false},
      {R"({"name":"SetData","id":1,"parameters":{"data":1.0}})", "Cannot find command!", false},
      {R"({"name":"SetData","id":77,"parameters":{"data":1.0}})", gone, true},
      {R"({"name":"SetData","endpoint":"application.Nothing","parameters":{"data":1.0}})", gone,
       false},
      {R"({"name":"SetData","endpoint":"application..Level","parameters":{"data":1.0}})", gone,
       false},
  };
  const std::string never =
      "[Data] The identifier of a data object will always exist in the data registry.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    log.Clear();
    EXPECT_FALSE(Run(c.json));
    // This case reaches an object, so the routing itself has nothing to report; only the false
    // result is checked.
    if (c.error != "Cannot find command!") {
      EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "[Data] " + c.error));
    }
    // Compares both ways: the lookup must speak for id 77 and stay silent for the others.
    EXPECT_EQ(log.Contains(google::GLOG_ERROR, never), c.lookup_speaks);
  }
  EXPECT_EQ(level->Get(), 0.0);
  log.Clear();
  // A request that reaches no object is still answered, so a waiting client learns of the failure.
  EXPECT_FALSE(Run(R"({"name":"SetData","id":77,"parameters":{"data":1.0,"RequestID":3}})"));
  const auto replies = TakeOutgoing();
  ASSERT_EQ(replies.size(), 1u);
  // A reply is a header line with the request number followed by JSON, so everything before the
  // first brace is the header.
  EXPECT_EQ(replies[0].substr(0, replies[0].find('{')), "ResponseToRequestID:3\n");
  EXPECT_NE(replies[0].find(R"("type":"ENDPOINT_NOT_FOUND")"), std::string::npos);
}

TEST_F(Registry, AnEndpointNeedsAGroupUnderIdZero) {
  DataRegistry bare("Bare");
  DataValue<int> value("Value", 0, "v");
  value.SetRegistry(&bare);  // id 0, but not a group
  // The endpoint equals the value's name, yet the search needs a group under id 0 to start from,
  // so the value must stay 0.
  EXPECT_FALSE(bare.ProcessCommand(
      DataCommand(R"({"name":"SetData","endpoint":"Value","parameters":{"data":1}})"), anybody));
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "[Data] Core data group not found in registry"));
  EXPECT_EQ(value.Get(), 0);
  value.SetRegistry(nullptr);
}

TEST_F(Registry, InvalidMessagesAndEndResponse) {
  // Text that does not parse makes a command the registry turns down; building it does not throw.
  EXPECT_FALSE(Run("not json"));
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "[Data] Invalid message"));
  // Accepted although no object has this id, and not answered although it carries a request id.
  EXPECT_TRUE(Run(R"({"name":"EndResponse","id":99999,"parameters":{"RequestID":4}})"));
  EXPECT_TRUE(TakeOutgoing().empty());
}

TEST_F(Registry, ARequestIsAnsweredAfterItsOwnChangeMessages) {
  ConnectClient();
  EXPECT_TRUE(Run(SetLevel(R"(,"RequestID":7)")));
  // Made after the request has ended, so its message must not carry the 7.
  level->Set(0.25);
  const auto messages = TakeOutgoing();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(
      messages[0],
      R"({"id":2,"object_type":"Level","name":"DidSetData","parameters":{"data":0.5,"ResponseToRequestID":7}})");
  EXPECT_EQ(messages[1].substr(0, messages[1].find('\n')), "ResponseToRequestID:7");
  // The 30 characters compared stop at the opening quote of the key after "error"; the rest of the
  // reply is left open.
  EXPECT_EQ(messages[1].substr(messages[1].find('\n') + 1).substr(0, 30),
            R"({"type":"SUCCESS","error":"",")");
  EXPECT_EQ(messages[2],
            R"({"id":2,"object_type":"Level","name":"DidSetData","parameters":{"data":0.25}})");
}

TEST_F(Registry, ARequestIsAnsweredWithoutAConnectedClient) {
  // Without ConnectClient the change itself stays unsent, so the reply is the only message.
  EXPECT_TRUE(Run(SetLevel(R"(,"RequestID":12)")));
  const auto messages = TakeOutgoing();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].substr(0, messages[0].find('\n')), "ResponseToRequestID:12");
}

// A client matches replies and change messages by the number it sent; a negative one must read
// the same in both.
TEST_F(Registry, ANegativeRequestIdReadsTheSameInReplyAndChangeMessage) {
  ConnectClient();
  EXPECT_TRUE(Run(SetLevel(R"(,"RequestID":-5)")));
  const auto messages = TakeOutgoing();
  ASSERT_EQ(messages.size(), 2u);
  // The change message carries the number as JSON and the reply as header text; both must keep the
  // sign.
  EXPECT_NE(messages[0].find(R"("ResponseToRequestID":-5)"), std::string::npos);
  EXPECT_EQ(messages[1].substr(0, messages[1].find('\n')), "ResponseToRequestID:-5");
}

// A handler that runs a request of its own (a value's callback that forwards to another value):
// the inner request is answered with its own number, and changes after it carry the outer one.
TEST_F(Registry, ANestedRequestGivesTheOuterRequestIdBack) {
  DataValue<double>* gain = application->CreateDataValue<double>("Gain", 0.0, "gain");
  DataValue<double>* trim = application->CreateDataValue<double>("Trim", 0.0, "trim");
  // Holds the subscription. The callback captures this test's locals by reference, so it must not
  // outlive them.
  DataValue<double>::Handles handles;
  level->AddCallback(
      handles,
      [&](const double&) {
        // Runs while request 7 is still being handled, so the registry has two request numbers to
        // keep apart.
        EXPECT_TRUE(registry.ProcessCommand(
            DataCommand(R"({"name":"SetData","id":)" + std::to_string(gain->GetId()) +
                        R"(,"parameters":{"data":2.0,"RequestID":9}})"),
            anybody));
        // The inner request is over, so this change must carry 7 again, neither 9 nor nothing.
        trim->Set(3.0);
      },
      nullptr);
  ConnectClient();
  // Empties the queue so that the list below starts with the outer request.
  TakeOutgoing();
  EXPECT_TRUE(Run(SetLevel(R"(,"RequestID":7)")));
  // Both requests are done, so this change answers none and shows up as "-".
  trim->Set(4.0);
  handles.clear();

  // What each message answers: the change messages' parameter, or the reply's number.
  std::vector<std::string> answers;
  for (const std::string& message : TakeOutgoing()) {
    if (message.rfind("ResponseToRequestID:", 0) == 0) {
      // The prefix is 20 characters long, so this cuts out what stands between it and the line
      // break: "ResponseToRequestID:7" becomes "reply 7".
      answers.push_back("reply " + message.substr(20, message.find('\n') - 20));
      continue;
    }
    const DataCommand change(message);
    const Variant answered = change.GetParameter("ResponseToRequestID");
    answers.push_back(change.GetName() + " " + std::to_string(change.GetId()) + " " +
                      (answered.IsUndefined() ? "-" : std::to_string(answered.Get<int>())));
  }
  const std::string g = std::to_string(gain->GetId()), t = std::to_string(trim->GetId()),
                    l = std::to_string(level->GetId());
  // The level's own change comes before anything its callback causes, and each reply follows the
  // changes made under its number. The outer reply therefore comes after the whole inner exchange.
  EXPECT_EQ(answers, (std::vector<std::string>{"DidSetData " + l + " 7", "DidSetData " + g + " 9",
                                               "reply 9", "DidSetData " + t + " 7", "reply 7",
                                               "DidSetData " + t + " -"}));
}

TEST_F(Registry, ChangeMessagesNeedAClientThatWantsThem) {
  DataCommand change("DidSetData", 2, "Level");
  // The queue is set but no client has asked for changes, so the message is dropped with an error
  // instead of being queued.
  registry.SendChange(change);
  EXPECT_TRUE(log.Contains(
      google::GLOG_ERROR,
      "[Data] You shouldn't be sending change messages to a registry that doesn't want them!"));
  EXPECT_TRUE(TakeOutgoing().empty());
}

}  // namespace
}  // namespace corvane::data::test
