/*
 * Exercises a tree of named data groups: which children a group accepts, how they are inserted,
 * removed and addressed, and who is told about it. With the tree fixture, a change to a group runs
 * its callbacks, goes out as a JSON message once a client is connected, and becomes an undo step;
 * the same changes can also arrive as commands. The tests share the fixture's registry, log and
 * outgoing queue, so many of them empty the queue or clear the log just before the step they
 * measure. Several keep ids rather than pointers, because undo and redo rebuild groups under their
 * former ids. The later tests cover changes made from inside callbacks, connections that follow
 * children, and holds on the undo history.
 */
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "corvane/data/data_connection.h"
#include "corvane/data/data_group.h"
#include "group_tree_fixture.h"

namespace corvane::data::test {
namespace {

using corvane::test::LogCapture;

// A group that reports its destruction.
class Tracked : public DataGroup {
 public:
  Tracked(std::string name, bool& destroyed)
      : DataGroup(std::move(name), "tracked"), destroyed_(destroyed) {}
  ~Tracked() override { destroyed_ = true; }

 private:
  bool& destroyed_;
};

// The parser copies strings into the document, so the result stays usable after the text is gone.
// Callers index members without checking, so the text has to be a valid JSON object.
rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str());
  return document;
}

// The ERROR lines on "Data", each with its channel in front.
std::vector<std::string> ErrorTexts(const LogCapture& log) {
  std::vector<std::string> lines;
  for (const std::string& text : log.Texts(google::GLOG_ERROR, "Data"))
    lines.push_back("[Data] " + text);
  return lines;
}

// ---- Policies ----

TEST(DataGroupPolicies, EachPolicyAcceptsOrRefusesWithItsText) {
  struct Case {
    DataGroup::ChildPolicies policies;
    std::vector<std::string> present;
    std::string child;
    bool accepted;
    std::string error;  // empty: no ERROR line
  };
  // The policy is looked up by the child's name. A group that takes no children refuses silently,
  // while a second one-to-one child and a name absent from the policy list each leave one ERROR
  // line.
  const std::vector<Case> cases = {
      {DataGroup::ALLOW_NO_CHILDREN, {}, "x", false, ""},
      {DataGroup::ALLOW_ANY_CHILDREN, {"x", "x"}, "x", true, ""},
      {{{"pad", DataGroup::ONE_TO_MANY}}, {"pad", "pad"}, "pad", true, ""},
      {{{"slice", DataGroup::ONE_TO_ONE}}, {}, "slice", true, ""},
      {{{"slice", DataGroup::ONE_TO_ONE}},
       {"slice"},
       "slice",
       false,
       "[Data] DataGroup has one to one relationship with the child type you're trying to add: "
       "`slice`, but you have one child of that type already! Parent type is `g`"},
      {{{"slice", DataGroup::ONE_TO_ONE}},
       {},
       "pad",
       false,
       "[Data] A group of type 'pad' will never be added to a group of type 'g'"},
  };
  for (const Case& c : cases) {
    DataGroup group("g", "g", c.policies);
    for (const std::string& name : c.present) {
      ASSERT_NE(group.AddChildGroup(std::make_unique<DataGroup>(name, "")), nullptr);
    }
    // The capture starts once the children already present are in, so only what the tested
    // insertion logs is compared.
    LogCapture log;
    bool destroyed = false;
    DataGroup* added = group.AddChildGroup(std::make_unique<Tracked>(c.child, destroyed));
    EXPECT_EQ(added != nullptr, c.accepted) << c.child;
    EXPECT_EQ(destroyed, !c.accepted) << "a refused child is destroyed";
    // With one slice present under ONE_TO_ONE, the refused second slice leaves the count at 1 + 0;
    // an accepted child adds 1.
    EXPECT_EQ(group.GetChildGroupCount(), c.present.size() + (c.accepted ? 1 : 0));
    const std::vector<std::string> errors = ErrorTexts(log);
    if (c.error.empty()) {
      EXPECT_TRUE(errors.empty()) << errors.front();
    } else {
      EXPECT_EQ(errors, std::vector<std::string>{c.error});
    }
  }
}

TEST(DataGroupPolicies, InsertingAtTheCountAppendsAndOneMoreIsRefused) {
  LogCapture log;
  DataGroup group("g", "g");
  group.AddChildGroup(std::make_unique<DataGroup>("a", ""));
  // The group holds one child, so position 1 is its end and still valid. After c goes in at 0 the
  // count is 3, which makes 3 the last valid position and 4 the first one refused.
  ASSERT_NE(group.InsertChildGroup(std::make_unique<DataGroup>("b", ""), 1), nullptr);
  ASSERT_NE(group.InsertChildGroup(std::make_unique<DataGroup>("c", ""), 0), nullptr);
  bool destroyed = false;
  EXPECT_EQ(group.InsertChildGroup(std::make_unique<Tracked>("d", destroyed), 4), nullptr);
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(
      log.Contains(google::GLOG_ERROR,
                   "[Data] You can only insert a child group inside the list of child groups."));
  std::vector<std::string> names;
  for (const auto& child : group.GetChildGroups()) names.push_back(child->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"c", "a", "b"}));
}

// ---- Insertion and removal ----

TEST_F(GroupTree, InsertionRegistersTheSubtreeSendsItsMessageAndRecordsOneUndoStep) {
  // This pad goes in before the client connects, so it is not among the messages counted below. It
  // does leave an undo step, which is why two "pad" actions are expected later.
  palette->AddChildGroup(MakePad());
  ConnectClient();
  std::vector<std::uint32_t> positions;
  auto handle = palette->AddChildAddedCallback(
      [&](DataGroup&, std::uint32_t position) { positions.push_back(position); }, nullptr);
  // Registering a callback replays the children already there, so the position of the first pad
  // has to be dropped before the insertion is measured.
  positions.clear();

  Pad* pad = palette->AddChildGroup(MakePad(true, 1.5));
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(positions, std::vector<std::uint32_t>{1});
  EXPECT_GE(pad->GetId(), 0);
  EXPECT_GE(pad->GetChildGroup<Slice>()->start->GetId(), 0);
  EXPECT_EQ(pad->GetSerialization(), &serializer);
  EXPECT_EQ(pad->GetChildGroup<Slice>()->GetFactory(), &factory);

  // The pad arrives with a slice inside it, yet one message covers the whole subtree.
  const std::vector<std::string> messages = TakeOutgoing();
  ASSERT_EQ(messages.size(), 1u);
  const std::string expected =
      R"({"id":)" + std::to_string(palette->GetId()) +
      R"(,"object_type":"palette","name":"DidInsertChildGroup","parameters":{"type_index":1,"data":)";
  // Only the start is compared as text, because the data that follows is JSON escaped inside a
  // JSON string. Parsing the message undoes that escaping, and the result can then be compared
  // with the serialiser's own output.
  EXPECT_EQ(messages[0].substr(0, expected.size()), expected);
  rapidjson::Document message = Parse(messages[0]);
  EXPECT_EQ(std::string(message["parameters"]["data"].GetString()), serializer.Serialize(*pad));

  ASSERT_EQ(actions().GetActionNames(), (std::vector<std::string>{"pad", "pad"}));
  // The id is kept as a number because Undo takes the pad out of the tree. After Redo the pad is
  // looked up afresh, never through the old pointer.
  const std::int32_t pad_id = pad->GetId();
  actions().Undo();
  EXPECT_EQ(palette->GetChildGroupCount(), 1u);
  actions().Redo();
  ASSERT_EQ(palette->GetChildGroupCount(), 2u);
  auto* again = dynamic_cast<Pad*>(palette->GetChildGroupAt(1));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetId(), pad_id);
  EXPECT_TRUE(again->favourite->Get());
  EXPECT_EQ(again->GetChildGroup<Slice>()->start->Get(), 1.5);
}

TEST_F(GroupTree, RemovalTakesGrandchildrenFirstSkipsTheCallerAndUndoesToTheSameIds) {
  Pad* first = palette->AddChildGroup(MakePad());
  Pad* pad = palette->AddChildGroup(MakePad(true, 2.25));
  Slice* slice = pad->GetChildGroup<Slice>();
  // Later checks pick from this list by position: 0 is the pad, 3 its slice and 4 the slice's
  // start value. The same order is used again when the restored ids are compared.
  const std::vector<std::int32_t> ids = {pad->GetId(), pad->favourite->GetId(),
                                         pad->playing->GetId(), slice->GetId(),
                                         slice->start->GetId()};
  ConnectClient();
  // Discards whatever connecting the client queued, so that the count after the removal covers the
  // removal alone.
  TakeOutgoing();

  std::vector<std::string> calls;
  // Builds a callback that notes the stage, the child, its position and whether it still has a
  // parent. The literal's pointer is copied into the callback, because the parameter itself is
  // gone once this lambda returns.
  const auto record = [&](const char* what) {
    return [&calls, what](DataGroup& child, std::uint32_t position) {
      calls.push_back(
          std::string(what) + " " + child.GetName() + " " + std::to_string(position) +
          (child.GetParent() != nullptr ? " in " + child.GetParent()->GetName() : " out"));
    };
  };
  // The same identity is given to one callback and to the removal. A callback registered under the
  // caller that makes the change is skipped, so "remover's own" must not show up in the list.
  CallerID remover;
  std::vector<DataGroup::ChildHandle> handles;
  handles.push_back(palette->AddChildRemovingCallback(record("removing"), nullptr));
  handles.push_back(palette->AddChildRemovedCallback(record("removed"), nullptr));
  handles.push_back(pad->AddChildRemovingCallback(record("removing"), nullptr));
  handles.push_back(pad->AddChildRemovedCallback(record("removed"), nullptr));
  handles.push_back(palette->AddChildRemovedCallback(record("remover's own"), &remover));

  ASSERT_TRUE(palette->RemoveChildGroup(pad, &remover));
  // The slice is taken out completely before the pad's own removal begins. In the "removing" stage
  // a child still has its parent; by the "removed" stage the parent is gone, though the old
  // position is still passed.
  EXPECT_EQ(calls, (std::vector<std::string>{"removing slice 0 in pad", "removed slice 0 out",
                                             "removing pad 1 in palette", "removed pad 1 out"}));
  // Each level reports its own loss: the pad announces the slice's id first, then the palette
  // announces the pad's id.
  const std::vector<std::string> messages = TakeOutgoing();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            R"({"id":)" + std::to_string(ids[0]) +
                R"(,"object_type":"pad","name":"DidRemoveChildGroup","parameters":{"id":)" +
                std::to_string(ids[3]) + "}}");
  EXPECT_EQ(messages[1],
            R"({"id":)" + std::to_string(palette->GetId()) +
                R"(,"object_type":"palette","name":"DidRemoveChildGroup","parameters":{"id":)" +
                std::to_string(ids[0]) + "}}");
  handles.clear();

  ASSERT_EQ(actions().GetActionNames().back(), "pad");
  const std::size_t steps = actions().GetActionCount();
  // One Undo restores both the pad and its slice, although they were removed and announced
  // separately. The unchanged action count shows that putting them back records no new steps.
  actions().Undo();
  EXPECT_EQ(actions().GetActionCount(), steps);
  // The pad's own record holds it without its slice, which its own record brings back.
  const std::vector<std::string> restored = TakeOutgoing();
  ASSERT_EQ(restored.size(), 2u);
  // The temporary document lives until the end of this statement, so its text has to be copied
  // into a string here; keeping the bare pointer would leave it dangling.
  const std::string pad_data = Parse(restored[0])["parameters"]["data"].GetString();
  EXPECT_EQ(pad_data.find("slice"), std::string::npos) << pad_data;
  EXPECT_NE(std::string(Parse(restored[1])["parameters"]["data"].GetString()).find("slice"),
            std::string::npos);
  ASSERT_EQ(palette->GetChildGroupCount(), 2u);
  // The other pad must still come first, so the restored one has returned to position 1 and was
  // not just placed anywhere.
  EXPECT_EQ(palette->GetChildGroupAt(0), first);
  auto* back = dynamic_cast<Pad*>(palette->GetChildGroupAt(1));
  ASSERT_NE(back, nullptr);
  Slice* back_slice = back->GetChildGroup<Slice>();
  ASSERT_NE(back_slice, nullptr) << "the slice comes back through its own record";
  EXPECT_EQ(back->GetChildGroupCount(), 1u);
  EXPECT_EQ(
      (std::vector<std::int32_t>{back->GetId(), back->favourite->GetId(), back->playing->GetId(),
                                 back_slice->GetId(), back_slice->start->GetId()}),
      ids);
  EXPECT_TRUE(back->favourite->Get());
  EXPECT_EQ(back_slice->start->Get(), 2.25);
  // The old id now leads to the rebuilt slice, so messages and undo steps that name groups by id
  // keep working after an undo.
  EXPECT_EQ(registry.GetData(ids[3]), back_slice);

  actions().Redo();
  EXPECT_EQ(palette->GetChildGroupCount(), 1u);
  // Redo has to drop the whole subtree from the registry again, down to the slice's start value,
  // and not just the pad.
  EXPECT_EQ(registry.FindData(ids[0]), nullptr);
  EXPECT_EQ(registry.FindData(ids[4]), nullptr);
}

// A client's group text can name the largest ids; the ids handed out afterwards stay valid, so
// later objects still send their messages and record their undo steps.
TEST_F(GroupTree, AClientTextCannotUseUpTheIds) {
  // 2147483647 is the largest signed 32-bit number. If a group really took it as its id, counting
  // on from there would leave no valid id for the next object.
  const std::string text =
      R"({"pad":{"Favourite":true,"ids":{"Favourite":2147483646,"this":2147483647}}})";
  std::string escaped;
  // This text contains no backslashes, so escaping the quotes is enough to place it inside a JSON
  // string.
  for (char c : text) {
    if (c == '"') escaped += '\\';
    escaped += c;
  }
  ASSERT_TRUE(RunOn(*palette, "InsertChildGroup", R"({"index":0,"data":")" + escaped + R"("})"));
  ASSERT_EQ(palette->GetChildGroupCount(), 1u);
  auto* inserted = dynamic_cast<Pad*>(palette->GetChildGroupAt(0));
  ASSERT_NE(inserted, nullptr);
  EXPECT_TRUE(inserted->favourite->Get());
  EXPECT_TRUE(inserted->IsRegistered());
  EXPECT_LE(inserted->GetId(), DataRegistry::kMaxWantedId);
  EXPECT_LE(inserted->favourite->GetId(), DataRegistry::kMaxWantedId);

  // The client connects only now, so the single message counted below belongs to the later pad and
  // not to the inserted one.
  ConnectClient();
  Pad* later = palette->AddChildGroup(MakePad());
  ASSERT_NE(later, nullptr);
  EXPECT_TRUE(later->IsRegistered());
  EXPECT_GT(later->GetId(), inserted->GetId());
  EXPECT_EQ(TakeOutgoing().size(), 1u);
  ASSERT_TRUE(Run(R"({"name":"SetData","id":)" + std::to_string(later->favourite->GetId()) +
                  R"(,"parameters":{"data":true}})"));
  EXPECT_EQ(TakeOutgoing().size(), 1u);
  // Steps come back newest first: this Undo reverts the value, the next one removes the later pad,
  // and the pad from the client's text remains.
  actions().Undo();
  EXPECT_FALSE(later->favourite->Get());
  actions().Undo();
  EXPECT_EQ(palette->GetChildGroupCount(), 1u);
}

TEST_F(GroupTree, TheChildCommandsInsertAndRemoveByEveryAddressWithTheirRefusals) {
  Pad* pad = palette->AddChildGroup(MakePad());
  palette->AddChildGroup(MakePad());
  DataGroup loose("pad", "a stray pad");
  const std::string pad_text = serializer.Serialize(*MakePad(true));
  // Makes a quoted JSON string of any serialised group. Backslashes need escaping as well as
  // quotes, or text that already holds escapes would be read back wrongly.
  const auto data = [](const std::string& text) {
    std::string escaped;
    for (char c : text) {
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c;
    }
    return "\"" + escaped + "\"";
  };
  // Position by "type_index": before the second pad.
  ASSERT_TRUE(
      RunOn(*palette, "InsertChildGroup", R"({"type_index":1,"data":)" + data(pad_text) + "}"));
  EXPECT_TRUE(dynamic_cast<Pad*>(palette->GetChildGroupAt(1))->favourite->Get());
  // The "Did" form of the name is carried out like the plain command. Three pads exist by now, so
  // type_index 3 is the end of the list and appends.
  ASSERT_TRUE(
      RunOn(*palette, "DidInsertChildGroup", R"({"type_index":3,"data":)" + data(pad_text) + "}"));
  EXPECT_EQ(palette->GetChildGroupCount(), 4u);

  struct Refusal {
    std::string name;
    std::string parameters;
    std::string error;
  };
  // The palette holds four pads here. Inserting at index 4 would append, so 5 is the first
  // insertion index out of range, whereas removal needs an existing child and already fails at 4.
  const std::vector<Refusal> refusals = {
      {"InsertChildGroup", R"({"index":0})", "No valid 'data' parameter in command"},
      {"InsertChildGroup", R"({"index":0,"data":"{\"slice\":{}}"})", "Child group not allowed"},
      {"InsertChildGroup", R"({"type_index":9,"data":)" + data(pad_text) + "}",
       "Invalid child group type_index"},
      {"InsertChildGroup", R"({"index":5,"data":)" + data(pad_text) + "}",
       "No valid 'index' or 'type_index' parameter in command"},
      {"InsertChildGroup", R"({"data":)" + data(pad_text) + "}",
       "No valid 'index' or 'type_index' parameter in command"},
      {"RemoveChildGroup", R"({"endpoint":"pad[7]","index":0})",
       "Invalid child group endpoint to remove!"},
      {"RemoveChildGroup", R"({"index":4})", "Invalid child group index to remove!"},
      {"RemoveChildGroup", R"({"id":-7})", "Invalid child group ID to remove! (-7)"},
      {"RemoveChildGroup", R"({"name":"pad"})",
       "No valid 'endpoint', 'index', or 'id' parameter in command!"},
  };
  for (const Refusal& r : refusals) {
    // Several cases share an error text, so without clearing, a line left by an earlier case could
    // satisfy the check for this one.
    log.Clear();
    EXPECT_FALSE(RunOn(*palette, r.name, r.parameters)) << r.parameters;
    EXPECT_TRUE(
        log.Contains(google::GLOG_ERROR, "[Data] Command response error (code 1): " + r.error))
        << r.error;
  }
  // None of the refused commands may have changed the tree, including those whose group data was
  // valid and only the position was wrong.
  EXPECT_EQ(palette->GetChildGroupCount(), 4u);
  EXPECT_FALSE(RunOn(loose, "RemoveChildGroup", R"({"index":0})"))
      << "an unregistered group has no id";

  // "endpoint" wins over "index"; then by index and by id.
  ASSERT_TRUE(RunOn(*palette, "RemoveChildGroup", R"({"endpoint":"pad[1]","index":0})"));
  EXPECT_EQ(palette->GetChildGroupAt(0), pad);
  EXPECT_EQ(palette->GetChildGroupCount(), 3u);
  ASSERT_TRUE(RunOn(*palette, "DidRemoveChildGroup", R"({"index":0})"));
  EXPECT_NE(palette->GetChildGroupAt(0), pad);
  ASSERT_TRUE(RunOn(*palette, "RemoveChildGroup",
                    R"({"id":)" + std::to_string(palette->GetChildGroupAt(1)->GetId()) + "}"));
  EXPECT_EQ(palette->GetChildGroupCount(), 1u);

  // Without serialiser or factory the group cannot make children.
  Settings bare;
  // The group gets an id and can be addressed, which leaves the absent serialiser and factory as
  // the reason for the refusal.
  bare.SetRegistry(&registry);
  EXPECT_FALSE(RunOn(bare, "InsertChildGroup", R"({"index":0,"data":)" + data(pad_text) + "}"));
  EXPECT_TRUE(
      log.Contains(google::GLOG_ERROR,
                   "[Data] Command response error (code 1): This DataGroup does not have a data "
                   "group serializer/data group factory set"));
  // The group was tied to the registry by hand, so it is taken out by hand before it goes out of
  // scope.
  bare.SetRegistry(nullptr);
}

TEST_F(GroupTree, RequestAllDataNeedsAClientAndDidRequestAllDataReplacesTheContents) {
  palette->AddChildGroup(MakePad(true));
  // No client is connected yet, so there is nobody to send the contents to, and the command fails
  // instead of dropping the answer.
  EXPECT_FALSE(RunOn(*palette, "RequestAllData", "{}"));
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR,
                           "[Data] Can't send a data change without a central data registry!  We "
                           "shouldn't even be able to get into this situation. In: `palette`"));
  ConnectClient();
  ASSERT_TRUE(RunOn(*palette, "RequestAllData", "{}"));
  const std::vector<std::string> messages = TakeOutgoing();
  ASSERT_EQ(messages.size(), 1u);
  rapidjson::Document message = Parse(messages[0]);
  EXPECT_STREQ(message["name"].GetString(), "DidRequestAllData");
  const std::string text = message["parameters"]["data"].GetString();
  EXPECT_EQ(text, serializer.Serialize(*palette));

  // A mirror tree replays the message as a command.
  DataRegistry mirror_registry("Mirror");
  // Declared after its registry, so it is destroyed first, while the registry it points to still
  // exists.
  CoreDataGroup mirror;
  mirror.SetSerialization(&serializer);
  mirror.SetFactory(&factory);
  mirror.SetRegistry(&mirror_registry);
  auto* mirror_palette = mirror.AddChildGroup(std::make_unique<TestApplication>())
                             ->AddChildGroup(std::make_unique<Palette>());
  // Two pads stand in the mirror and one arrives. A count of 1 afterwards shows that the contents
  // were replaced, since a merge would give 3.
  mirror_palette->AddChildGroup(MakePad());
  mirror_palette->AddChildGroup(MakePad());
  const CallerID mirror_caller;
  DataCommand replay(messages[0]);
  ASSERT_TRUE(replay.IsValid());
  // The message names the first tree's palette by id. Handing it straight to the mirror's palette
  // means that no lookup by that id is needed.
  EXPECT_EQ(mirror_palette->ProcessCommand(replay, mirror_caller).type, CommandResponse::SUCCESS);
  ASSERT_EQ(mirror_palette->GetChildGroupCount(), 1u);
  EXPECT_TRUE(mirror_palette->GetChildGroup<Pad>()->favourite->Get());
  mirror.RemoveAllChildGroups();
}

TEST(DataGroupContents, ReplaceContentsMovesChildrenAndValueTextsWithoutCallbacks) {
  LogCapture log;
  Pad target;
  target.AddChildGroup(std::make_unique<Slice>());
  int calls = 0;
  DataValue<bool>::Handles handles;
  target.favourite->AddCallback(
      handles, [&](const bool&) { ++calls; }, nullptr);
  // Clears any call made by the registration itself, so that only calls caused by replacing the
  // contents could raise the count.
  calls = 0;

  DataGroup other("palette", "");
  // The type is compared before anything moves, so the slice in the target is still there after
  // the refusal.
  EXPECT_FALSE(target.ReplaceContents(other, nullptr));
  EXPECT_TRUE(log.Contains(
      google::GLOG_ERROR,
      "[Data] These groups are not the same type!  Can't replace: `pad` with: `palette`"));
  EXPECT_EQ(target.GetChildGroupCount(), 1u);

  Pad source;
  source.favourite->Set(true);
  Slice* moved = source.AddChildGroup(std::make_unique<Slice>());
  moved->start->Set(4.0);
  // A value that the target lacks is reported but does not stop the replacement: the call still
  // returns true and the other values are carried over.
  source.CreateDataValue<int>("Extra", 3, "not in a pad");
  log.Clear();
  EXPECT_TRUE(target.ReplaceContents(source, nullptr));
  EXPECT_EQ(source.GetChildGroupCount(), 0u);
  ASSERT_EQ(target.GetChildGroupCount(), 1u);
  // The slice object itself changes owner instead of being copied. The pointer taken from the
  // source stays valid, its parent becomes the target, and the slice that was there before is
  // gone.
  EXPECT_EQ(target.GetChildGroupAt(0), moved);
  EXPECT_EQ(moved->GetParent(), &target);
  EXPECT_TRUE(target.favourite->Get());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(ErrorTexts(log),
            std::vector<std::string>{"[Data] Could not find data value of the given type: Extra"});

  DataGroup fewer("pad", "");
  // This group has the pad's name but only one of its values. The mismatch is logged, the call
  // still succeeds, and the value that does exist is carried over, turning Favourite back to
  // false.
  fewer.CreateDataValue<bool>("Favourite", false, "");
  log.Clear();
  EXPECT_TRUE(target.ReplaceContents(fewer, nullptr));
  EXPECT_EQ(ErrorTexts(log), std::vector<std::string>{
                                 "[Data] Not all data values were changed!  You have a mismatched "
                                 "number of values for some reason! In: `pad`"});
  EXPECT_FALSE(target.favourite->Get());
}

// ---- Addresses ----

TEST_F(GroupTree, EndpointsIndexOnlyWhereThePolicyAllowsSeveral) {
  palette->AddChildGroup(MakePad());
  Pad* second = palette->AddChildGroup(MakePad());
  DataGroup* item = settings->AddChildGroup(std::make_unique<DataGroup>("item", ""));
  settings->AddChildGroup(std::make_unique<DataGroup>("other", ""));
  DataGroup* item2 = settings->AddChildGroup(std::make_unique<DataGroup>("item", ""));
  Slice* slice = second->GetChildGroup<Slice>();

  // The index counts children of the same name and is left out where only one is allowed: the
  // slice has none, while pads and the children of settings have one.
  EXPECT_EQ(slice->GetEndpoint(), "core.application.palette.pad[1].slice");
  EXPECT_EQ(slice->start->GetEndpoint(palette), "pad[1].slice.Start");
  EXPECT_EQ(second->GetEndpoint(application), "palette.pad[1]");
  EXPECT_EQ(item->GetEndpoint(application), "settings.item[0]");
  // This item is the third child of settings but the second one named "item", so its index is 1,
  // not 2.
  EXPECT_EQ(item2->GetEndpoint(application), "settings.item[1]");
  EXPECT_EQ(settings->GetChildGroupAt(1)->GetEndpoint(settings), "other[0]");

  struct Case {
    std::string endpoint;
    const Data* found;
  };
  // Without an index the first child of that name is meant. The number is read leniently: " +1"
  // and "1junk" both give 1. A negative index, one past the end, or one too large for 32 bits
  // finds nothing.
  const std::vector<Case> cases = {
      {"palette.pad[1].slice.Start", slice->start},
      {"palette.pad[1].slice", slice},
      {"palette.pad.slice", palette->GetChildGroup<Pad>()->GetChildGroup<Slice>()},
      {"palette.pad[0]", palette->GetChildGroupAt(0)},
      {"palette.pad[ +1]", second},
      {"palette.pad[1junk]", second},
      {"palette.pad[2]", nullptr},
      {"palette.pad[-1]", nullptr},
      {"palette.pad[99999999999]", nullptr},
      {"settings.item[1]", item2},
      {"settings.item", item},
      {"palette.nothing.Start", nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(application->FindByEndpoint(c.endpoint), c.found) << c.endpoint;
  // The search starts below the group it is called on, so the leading "core" that a full endpoint
  // carries is left out here.
  EXPECT_EQ(core->FindByEndpoint("application.palette.pad[1].slice"), slice);

  // A segment with a bad index falls back to a child of that whole name.
  DataGroup* odd = settings->AddChildGroup(std::make_unique<DataGroup>("a[x]", ""));
  EXPECT_EQ(settings->FindChildBySegment("a[x]"), odd);
  // The index is valid, so the segment means the first child named "a". There is none, and the
  // child "a[x]" is no match for it.
  EXPECT_EQ(settings->FindChildBySegment("a[0]"), nullptr);

  // A value is found before a child of the same name.
  DataValueBase* value = settings->CreateDataValue<int>("item", 1, "shadowing");
  EXPECT_EQ(application->FindByEndpoint("settings.item"), value);
  // An index can only mean a child, so the child stays reachable although a value now hides its
  // plain name.
  EXPECT_EQ(application->FindByEndpoint("settings.item[0]"), item);
}

TEST_F(GroupTree, MalformedEndpointsAreRefusedWithTheirText) {
  // An empty segment is refused wherever it stands: in the middle, at the start or at the end.
  for (const std::string endpoint : {"a..b", ".a", "a.", ""}) {
    log.Clear();
    EXPECT_EQ(application->FindByEndpoint(endpoint), nullptr);
    // Comparing the whole list also proves that each bad endpoint logs exactly one error.
    EXPECT_EQ(ErrorTexts(log),
              std::vector<std::string>{"[Data] Endpoint format may contain only non-empty "
                                       "path segments.  Bad endpoint: " +
                                       endpoint});
  }
}

TEST_F(GroupTree, CommandEndpointsResolveFromCoreOrFromTheApplicationGroup) {
  Pad* pad = palette->AddChildGroup(MakePad());
  Slice* slice = pad->GetChildGroup<Slice>();
  // The first path starts at a child of core. The second starts one level lower, at a child of the
  // application, and must reach the same value; the differing numbers show that each command
  // really wrote.
  EXPECT_TRUE(Run(
      R"({"name":"SetData","endpoint":"application.palette.pad[0].slice.Start","parameters":{"data":1.5}})"));
  EXPECT_EQ(slice->start->Get(), 1.5);
  EXPECT_TRUE(
      Run(R"({"name":"SetData","endpoint":"palette.pad.slice.Start","parameters":{"data":2.5}})"));
  EXPECT_EQ(slice->start->Get(), 2.5);
  EXPECT_FALSE(
      Run(R"({"name":"SetData","endpoint":"core.application.palette","parameters":{"data":1}})"));
  EXPECT_EQ(core->FindByEndpoint("application"), application);
  // The palette is not a child of core, so this is found through the application. Looking up
  // "application" just before shows that core's own children are found as well.
  EXPECT_EQ(core->FindByEndpoint("palette"), palette);
}

TEST_F(GroupTree, CoreHoldsIdZeroAndOneApplication) {
  // Ids are handed out from 0 in the order in which groups join the registry, so core comes first
  // and the application second.
  EXPECT_EQ(core->GetId(), 0);
  EXPECT_EQ(application->GetId(), 1);
  EXPECT_EQ(registry.GetData(0), core.get());
  EXPECT_EQ(core->AddChildGroup(std::make_unique<TestApplication>()), nullptr);
  EXPECT_EQ(core->GetChildGroupCount(), 1u);
  EXPECT_EQ(core->GetChildGroup<TestApplication>(), application);
}

// ---- Lookups and callbacks ----

TEST_F(GroupTree, ChildLookupsAncestorsAndTheReplayOfExistingChildren) {
  Pad* pad = palette->AddChildGroup(MakePad());
  palette->AddChildGroup(MakePad());
  palette->AddChildGroup(MakePad());
  Slice* slice = pad->GetChildGroup<Slice>();
  EXPECT_EQ(slice->FindAncestor<Palette>(), palette);
  EXPECT_EQ(slice->FindAncestor<TestApplication>(), application);
  // Settings is a sibling of the palette and so not on the way up from the slice; only groups
  // above the slice are considered.
  EXPECT_EQ(slice->FindAncestor<Settings>(), nullptr);
  EXPECT_EQ(palette->IndexOfChildGroup(*palette->GetChildGroupAt(2)), 2u);
  // The slice sits inside a pad and is a grandchild of the palette; only direct children have a
  // position.
  EXPECT_EQ(palette->IndexOfChildGroup(*slice), DataGroup::NOT_A_CHILD);
  EXPECT_EQ(palette->GetChildGroupsNamed("pad").size(), 3u);
  EXPECT_EQ(palette->GetChildGroupAt(3), nullptr);
  // The application has two kinds of child: the first of the type wherever it is.
  EXPECT_EQ(application->GetChildGroup<Settings>(), settings);
  // A group of one kind answers only for its first child.
  EXPECT_EQ(palette->GetChildGroup<Slice>(), nullptr);

  std::vector<std::uint32_t> positions;
  auto handle = palette->AddChildAddedCallback(
      [&](DataGroup&, std::uint32_t position) { positions.push_back(position); }, nullptr);
  // A new callback is told about each existing child in order, so a listener that registers late
  // needs no separate pass over the children. This replay is why other tests clear their lists
  // after registering.
  EXPECT_EQ(positions, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(ControllerTable, ControllersAreFoundByTheirInterfaceType) {
  struct PaletteInterface {
    virtual ~PaletteInterface() = default;
    virtual int Pads() = 0;
  };
  struct OtherInterface {
    virtual ~OtherInterface() = default;
  };
  // The controller has two unrelated bases. The group is asked for the one it was attached as, and
  // calls through that interface must reach the right part of the object.
  struct Controller : DataGroup::ControllerInterface, PaletteInterface {
    int Pads() override { return 32; }
  };
  DataGroup group("palette", "");
  Controller controller;
  EXPECT_EQ(group.GetController<PaletteInterface>(), nullptr);
  // The interface is named explicitly because it is the key for the lookup; asking for any other
  // type gives null.
  group.AttachController<PaletteInterface>(controller);
  ASSERT_NE(group.GetController<PaletteInterface>(), nullptr);
  EXPECT_EQ(group.GetController<PaletteInterface>()->Pads(), 32);
  EXPECT_EQ(group.GetController<OtherInterface>(), nullptr);
  // Detaching comes before the controller goes out of scope. It is declared after the group and
  // therefore destroyed first.
  group.DetachController<PaletteInterface>();
  EXPECT_EQ(group.GetController<PaletteInterface>(), nullptr);
}

// ---- Ownership guards (run under ASan) ----

TEST_F(GroupTree, ACallbackCannotInsertOrRemoveTheChildWhoseChangeIsRunning) {
  Pad* pad = nullptr;
  // Both flags start as true, so the test also fails if the callback never runs.
  bool reinserted = true;
  bool removed = true;
  auto added = palette->AddChildAddedCallback(
      [&](DataGroup& child, std::uint32_t) {
        // A second owner of the child being inserted, and a removal of it.
        reinserted = palette->InsertChildGroup(std::unique_ptr<DataGroup>(&child), 0) != nullptr;
        removed = palette->RemoveChildGroup(&child);
      },
      nullptr);
  pad = palette->AddChildGroup(MakePad());
  ASSERT_NE(pad, nullptr);
  // The callback wrapped a child that the palette already owned in a second owning pointer. The
  // refusal has to let go of that pointer without deleting the child, unlike an ordinary refused
  // child, which is destroyed; otherwise the pad would be freed twice.
  EXPECT_FALSE(reinserted);
  EXPECT_FALSE(removed);
  EXPECT_EQ(palette->GetChildGroupCount(), 1u);
  EXPECT_TRUE(
      log.Contains(google::GLOG_ERROR,
                   "[Data] You're trying to add `pad` to `palette` within its own add/remove "
                   "callbacks, the addtion will not proceed"));
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR,
                           "[Data] You're trying to remove `pad` from `palette` within its own "
                           "add/remove callbacks, the removal will not proceed"));
  added.reset();

  // While it is taken out, the child belongs to the group that removes it: another group may
  // not take it.
  bool taken = true;
  // As above, starting from true makes a callback that never runs count as a failure.
  bool removed_twice = true;
  auto removing = palette->AddChildRemovingCallback(
      [&](DataGroup& child, std::uint32_t) { removed_twice = palette->RemoveChildGroup(&child); },
      nullptr);
  auto gone = palette->AddChildRemovedCallback(
      [&](DataGroup& child, std::uint32_t) {
        // By this stage the child's parent pointer is already null, as the removal test shows, yet
        // the palette is still named as the parent in the refusal. A null parent therefore does
        // not mean that the child is free to take.
        taken = settings->InsertChildGroup(std::unique_ptr<DataGroup>(&child), 0) != nullptr;
      },
      nullptr);
  // The refusal text for removing a pad was already logged in the first half, so the old line
  // would satisfy the check below if it stayed.
  log.Clear();
  EXPECT_TRUE(palette->RemoveChildGroup(pad));
  EXPECT_EQ(palette->GetChildGroupCount(), 0u);
  EXPECT_FALSE(removed_twice);
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR,
                           "[Data] You're trying to remove `pad` from `palette` within its own "
                           "add/remove callbacks, the removal will not proceed"));
  EXPECT_FALSE(taken);
  EXPECT_EQ(settings->GetChildGroupCount(), 0u);
  EXPECT_TRUE(
      log.Contains(google::GLOG_ERROR,
                   "[Data] Should not add a group: `pad` when it already has a parent: `palette`"));
  removing.reset();
  gone.reset();
}

TEST_F(GroupTree, AChildThatNamesAParentStaysWithIt) {
  Pad* pad = palette->AddChildGroup(MakePad());
  // The pad is read again further down, so the refused call must not delete it even though it was
  // handed over in an owning pointer.
  EXPECT_EQ(settings->InsertChildGroup(std::unique_ptr<DataGroup>(pad), 0), nullptr);
  EXPECT_TRUE(
      log.Contains(google::GLOG_ERROR,
                   "[Data] Should not add a group: `pad` when it already has a parent: `palette`"));
  EXPECT_EQ(settings->GetChildGroupCount(), 0u);
  EXPECT_EQ(pad->GetParent(), palette);
  // Its own parent may not take it a second time either, even at a bad position.
  EXPECT_EQ(palette->InsertChildGroup(std::unique_ptr<DataGroup>(pad), 7), nullptr);
  EXPECT_EQ(palette->GetChildGroupCount(), 1u);
  // Reading a value touches the pad's memory, which would expose a pad deleted by either refused
  // call.
  EXPECT_EQ(pad->favourite->Get(), false);
}

TEST_F(GroupTree, RemovingAllChildrenFromARemovalCallbackEndsAndSkipsTheBusyChild) {
  palette->AddChildGroup(MakePad());
  // This is the middle one of the three pads, so there are other children on both sides while its
  // removal is running.
  Pad* last = palette->AddChildGroup(MakePad());
  palette->AddChildGroup(MakePad());
  int calls = 0;
  auto handle = palette->AddChildRemovingCallback(
      [&](DataGroup& child, std::uint32_t) {
        // Only this child's own callback is counted, and only its first call starts the nested
        // removal, which stops the two from calling each other without end. The nested call takes
        // out the two others and passes over this one, whose removal then finishes outside.
        if (&child == last && ++calls == 1) palette->RemoveAllChildGroups();
      },
      nullptr);
  EXPECT_TRUE(palette->RemoveChildGroup(last));
  EXPECT_EQ(palette->GetChildGroupCount(), 0u);
}

// ---- Data connections ----

class Watcher : public DataConnection {
 public:
  std::vector<std::string> events;
};

TEST_F(GroupTree, ConnectChildGroupsFollowsChildrenAndDropsTheirHandlesBeforeOrAfterRemoval) {
  for (ChildDisconnectTiming timing :
       {ChildDisconnectTiming::BEFORE_REMOVAL, ChildDisconnectTiming::AFTER_REMOVAL}) {
    // The first pass leaves children behind, so the palette is emptied before the second timing
    // starts.
    palette->RemoveAllChildGroups();
    palette->AddChildGroup(MakePad());
    palette->AddChildGroup(MakePad(true));
    Watcher watcher;
    watcher.ConnectChildGroups<Pad>(
        *palette,
        [&](Pad& pad, bool connected) {
          // Asks the palette itself whether the pad is still in its list at the time of the call.
          // That is what tells the two timings apart: "-in" before the removal, "-out" after it.
          const bool inside = palette->PositionOfChildGroup(pad) != DataGroup::NOT_A_CHILD;
          watcher.events.push_back(std::string(connected ? "+" : "-") + (inside ? "in" : "out"));
          if (connected) {
            // The handle is filed under the pad, so the connection can drop it when that pad goes
            // without touching the handles of the others.
            pad.favourite->AddCallback(
                watcher.HandlesOf(&pad), [](const bool&) {}, &watcher.GetCallerID());
          }
        },
        timing);
    EXPECT_EQ(watcher.events, (std::vector<std::string>{"+in", "+in"}))
        << "existing children at once";
    // Three registrations on the palette, one on each pad.
    const std::size_t connection_handles = 3;
    // Three for the palette and one for each of the two pads make 5. Removing the first pad leaves
    // 4, removing the second leaves 3.
    EXPECT_EQ(watcher.HandleCount(), connection_handles + 2);

    watcher.events.clear();
    palette->RemoveChildGroup(palette->GetChildGroupAt(0));
    const std::string expected = timing == ChildDisconnectTiming::BEFORE_REMOVAL ? "-in" : "-out";
    EXPECT_EQ(watcher.events, std::vector<std::string>{expected});
    EXPECT_EQ(watcher.HandleCount(), connection_handles + 1);

    // The connection's own removal does not tell its handler, yet its handles go with the child.
    watcher.events.clear();
    palette->RemoveChildGroup(palette->GetChildGroupAt(0), &watcher.GetCallerID());
    EXPECT_TRUE(watcher.events.empty());
    EXPECT_EQ(watcher.HandleCount(), connection_handles);

    watcher.events.clear();
    palette->AddChildGroup(MakePad());
    EXPECT_EQ(watcher.events, std::vector<std::string>{"+in"});
    // Children of another type are not followed.
    palette->AddChildGroup(std::make_unique<DataGroup>("pad", ""));
    EXPECT_EQ(watcher.events.size(), 1u);
  }
}

TEST_F(GroupTree, ConnectChildGroupsWithSeparateCallbacksAndAGroupThatDiesFirst) {
  // Held by pointer so that the test can choose when the connection ends, which here is after the
  // group it was connected to.
  auto watcher = std::make_unique<Watcher>();
  int added = 0, removed = 0;
  {
    Palette loose;
    loose.AddChildGroup(MakePad());
    watcher->ConnectChildGroups<Pad>(
        loose, [&](Pad&) { ++added; }, [&](Pad&) { ++removed; },
        ChildDisconnectTiming::AFTER_REMOVAL);
    EXPECT_EQ(added, 1);
    loose.RemoveChildGroup(loose.GetChildGroupAt(0));
    EXPECT_EQ(removed, 1);
    // Cleared as the last step in this scope, so that errors counted afterwards can only come from
    // the group's destruction.
    log.Clear();
  }
  // The dying group asked the connection to drop its handles: nothing is left and nothing failed.
  EXPECT_EQ(log.Count(google::GLOG_ERROR, "Data"), 0);
  EXPECT_EQ(watcher->HandleCount(), 0u);
  // The group no longer exists, so ending the connection must not reach back into it.
  watcher.reset();
}

// ---- Undo hold ----

TEST_F(GroupTree, UndoAndRedoWaitWhileTheHistoryIsHeld) {
  palette->AddChildGroup(MakePad());
  actions().AddHold();
  // Holds are counted, so releasing one of two is not enough: the Undo between the two releases
  // still changes nothing.
  actions().AddHold();
  EXPECT_EQ(actions().GetHoldCount(), 2);
  actions().Undo();
  EXPECT_EQ(palette->GetChildGroupCount(), 1u);
  actions().RemoveHold();
  actions().Undo();
  EXPECT_EQ(palette->GetChildGroupCount(), 1u);
  actions().RemoveHold();
  // One release more than there were holds must leave the count at 0. At -1, the next hold would
  // only bring it back to 0, and the Redo below would go ahead.
  actions().RemoveHold();
  EXPECT_EQ(actions().GetHoldCount(), 0);
  actions().Undo();
  EXPECT_EQ(palette->GetChildGroupCount(), 0u);
  actions().AddHold();
  // A hold stops Redo just as it stops Undo, and the step stays available for when the hold is
  // released.
  actions().Redo();
  EXPECT_EQ(palette->GetChildGroupCount(), 0u);
  actions().RemoveHold();
  actions().Redo();
  EXPECT_EQ(palette->GetChildGroupCount(), 1u);
}

TEST(DataCommandNumbers, TheDoubleReaderAlsoTakesIntegers) {
  // The parameters cover an integer, a fraction, a number inside a string, and 4294967296, which
  // is 2 to the power of 32 and does not fit in 32 bits.
  DataCommand command(
      R"({"name":"AddSlice","id":3,"parameters":{"a":2,"b":1.25,"c":"3","d":4294967296}})");
  double out = -1;
  EXPECT_TRUE(command.GetDoubleParameter("a", out));
  EXPECT_EQ(out, 2.0);
  EXPECT_TRUE(command.GetDoubleParameter("b", out));
  EXPECT_EQ(out, 1.25);
  EXPECT_TRUE(command.GetDoubleParameter("d", out));
  EXPECT_EQ(out, 4294967296.0);
  // Reset to a value that no parameter holds, so the last check can show that a failed read leaves
  // the output untouched. The quoted "3" is not converted and counts as a failure like a missing
  // name.
  out = -1;
  EXPECT_FALSE(command.GetDoubleParameter("c", out));
  EXPECT_FALSE(command.GetDoubleParameter("missing", out));
  EXPECT_EQ(out, -1);
}

}  // namespace
}  // namespace corvane::data::test
