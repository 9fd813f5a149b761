/*
 * Checks how groups are made and how client messages reach them. A factory turns a name into the
 * class registered for it, and cloning uses the same factory to rebuild a group and its children
 * outside the tree; ids come only when the copy is inserted. The second half pushes JSON texts
 * into a watched queue and lets the processor run them as commands on values found by their path,
 * under the processor's own identity.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/data/client_message_processor.h"
#include "corvane/data/data_group_factory.h"
#include "group_tree_fixture.h"

namespace corvane::data::test {
namespace {

using corvane::test::LogCapture;

// A second class that gives its groups the name "pad".
class OtherPad : public DataGroup {
 public:
  OtherPad() : DataGroup("pad", "another pad") {}
};

TEST(GroupFactory, CreatesByNameKeepsTheFirstRegistrationAndMakesPlainGroupsOtherwise) {
  DataGroupFactory factory;
  factory.RegisterCreator<Pad>();
  const DataGroup* prototype = factory.GetPrototype("pad");
  // The name is already taken, so this registration has no effect: groups are still made as Pad,
  // and the prototype pointer handed out earlier stays the same.
  factory.RegisterCreator<OtherPad>();

  std::unique_ptr<DataGroup> a = factory.Create("pad");
  std::unique_ptr<DataGroup> b = factory.Create("pad");
  ASSERT_NE(dynamic_cast<Pad*>(a.get()), nullptr);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->GetDataValues().size(), 2u);
  ASSERT_NE(prototype, nullptr);
  EXPECT_EQ(factory.GetPrototype("pad"), prototype);
  EXPECT_NE(dynamic_cast<const Pad*>(prototype), nullptr);
  EXPECT_EQ(prototype->GetId(), Data::INVALID_ID);
  EXPECT_EQ(prototype->GetParent(), nullptr);
  EXPECT_EQ(factory.GetPrototype("nothing"), nullptr);

  // An unknown name is no failure. The caller gets a plain group with that name which accepts any
  // child, so contents of unknown classes can still be held.
  std::unique_ptr<DataGroup> plain = factory.Create("nothing");
  ASSERT_NE(plain, nullptr);
  const DataGroup& ref = *plain;
  // On a reference to a polymorphic class typeid gives the real class, so this shows an exact
  // DataGroup, which a dynamic_cast could not tell from a derived one.
  EXPECT_EQ(typeid(ref), typeid(DataGroup));
  EXPECT_EQ(plain->GetName(), "nothing");
  EXPECT_STREQ(plain->GetDescription(), "");
  EXPECT_EQ(plain->GetChildPolicies(), DataGroup::ALLOW_ANY_CHILDREN);
  EXPECT_NE(plain->AddChildGroup(std::make_unique<DataGroup>("anything", "")), nullptr);
}

TEST_F(GroupTree, ACopyHoldsTheSameContentsOutsideTheTreeAndGetsFreshIdsWhenInserted) {
  Pad* source = palette->AddChildGroup(MakePad(true, 2.0));
  // A Pad makes two values itself, so this third one appears in the copy only if the clone goes
  // beyond what the constructor creates.
  source->CreateDataValue<int>("Extra", 7, "not made by the constructor");
  const std::string before = serializer.Serialize(*source);

  std::unique_ptr<DataGroup> copy = source->CloneGroup(factory);
  auto* pad = dynamic_cast<Pad*>(copy.get());
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(serializer.Serialize(*source), before) << "the source is not changed";
  EXPECT_EQ(pad->GetRegistry(), nullptr);
  EXPECT_EQ(pad->GetParent(), nullptr);
  EXPECT_EQ(pad->GetSerialization(), nullptr);
  EXPECT_EQ(pad->GetId(), Data::INVALID_ID);
  EXPECT_TRUE(pad->favourite->Get());
  ASSERT_EQ(pad->GetDataValues().size(), 3u);
  EXPECT_EQ(pad->GetDataValues()[2]->GetName(), "Extra");
  EXPECT_EQ(pad->GetDataValues()[2]->ToString(), "7");
  Slice* slice = pad->GetChildGroup<Slice>();
  ASSERT_NE(slice, nullptr);
  EXPECT_EQ(slice->start->Get(), 2.0);

  // A copy of a child the factory does not know is a plain group.
  DataGroup* mystery = settings->AddChildGroup(std::make_unique<DataGroup>("mystery", ""));
  mystery->CreateDataValue<std::string>("Note", "hello", "");
  std::unique_ptr<DataGroup> settings_copy = settings->CloneGroup(factory);
  ASSERT_EQ(settings_copy->GetChildGroupCount(), 1u);
  EXPECT_EQ(settings_copy->GetChildGroupAt(0)->FindDataValue("Note")->ToString(), "hello");

  // Ownership moves from the copy to the palette, so "copy" is empty afterwards. The static_cast
  // relies on the dynamic_cast checked above.
  Pad* inserted = palette->AddChildGroup(std::unique_ptr<Pad>(static_cast<Pad*>(copy.release())));
  ASSERT_NE(inserted, nullptr);
  // The ids continue past those of the source instead of repeating them, so both pads can live in
  // one registry.
  EXPECT_GT(inserted->GetId(), source->GetChildGroup<Slice>()->start->GetId());
  EXPECT_NE(inserted->favourite->GetId(), source->favourite->GetId());
}

class ClientMessages : public GroupTree {
 protected:
  ClientMessages() {
    pad = palette->AddChildGroup(MakePad());
    processor.WatchClientMessages(&incoming);
  }
  Pad* pad = nullptr;
  // The queue is declared before the processor that watches it, so it is destroyed after it and
  // the processor never outlives what it watches.
  thread::MessageQueue incoming;
  ClientMessageProcessor processor{registry};
};

TEST_F(ClientMessages, TextsRunInOrderUnderTheProcessorsIdentity) {
  Slice* slice = pad->GetChildGroup<Slice>();
  std::vector<double> seen_by_others;
  int seen_by_processor = 0;
  DataValue<double>::Handles handles;
  slice->start->AddCallback(
      handles, [&](const double& v) { seen_by_others.push_back(v); }, &anybody);
  // This callback is registered under the processor's identity, so it stays silent for changes
  // that client messages make, while the one under "anybody" hears them.
  slice->start->AddCallback(
      handles, [&](const double&) { ++seen_by_processor; }, &processor.GetCallerID());
  // Both callbacks ran once on being added; that is cleared so that only the messages count.
  seen_by_others.clear();
  seen_by_processor = 0;

  // A path may leave out "application" and the index of a child: this one and the longer one with
  // pad[0] reach the same value. The broken text between them is logged and does not stop the
  // third message.
  incoming.Push(
      R"({"name":"SetData","endpoint":"palette.pad.slice.Start","parameters":{"data":1.0}})");
  incoming.Push("not a command");
  incoming.Push(
      R"({"name":"SetData","endpoint":"application.palette.pad[0].slice.Start","parameters":{"data":2.0}})");
  processor.ProcessClientMessages();
  EXPECT_EQ(seen_by_others, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(seen_by_processor, 0);
  EXPECT_EQ(slice->start->Get(), 2.0);
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "[Data] Invalid message"));
  // A client's change is undoable like a local one.
  actions().Undo();
  // Each message is an action of its own, so one undo takes back only the 2.0.
  EXPECT_EQ(slice->start->Get(), 1.0);
  handles.clear();
}

TEST_F(ClientMessages, WatchingAnotherQueueSwitchesAndWatchingNoneClearsTheListener) {
  thread::MessageQueue second;
  // Switching while a queue is watched logs an error but takes effect all the same.
  processor.WatchClientMessages(&second);
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "[Data] Client message list to watch already set!"));
  incoming.Push(
      R"({"name":"SetData","endpoint":"palette.pad.Favourite","parameters":{"data":true}})");
  processor.ProcessClientMessages();
  EXPECT_FALSE(pad->favourite->Get()) << "the first queue is no longer watched";
  second.Push(
      R"({"name":"SetData","endpoint":"palette.pad.Favourite","parameters":{"data":true}})");
  processor.ProcessClientMessages();
  EXPECT_TRUE(pad->favourite->Get());

  int heard = 0;
  second.SetListener([&](const std::string&) { ++heard; });
  // Watching none also removes the listener on the second queue, even though the test had replaced
  // it with its own, so the push below is not heard.
  processor.WatchClientMessages(nullptr);
  second.Push("{}");
  EXPECT_EQ(heard, 0);
  // The error from the switch is still in the log and would spoil the count of zero. With nothing
  // watched, both calls below do nothing and log nothing.
  log.Clear();
  processor.WatchClientMessages(nullptr);
  processor.ProcessClientMessages();
  EXPECT_EQ(log.Count(google::GLOG_ERROR, "Data"), 0);
}

}  // namespace
}  // namespace corvane::data::test
