/*
 * Pins down the JSON form of groups and how it is read back. Writing nests values and child groups
 * under the group's name, with ids and transient values as options; reading fills values the group
 * already has, and turns other members into new values or child groups, as far as the group's
 * policy allows. Further tests cover the order of children, the limits that stop oversized texts,
 * and the same form travelling as a string inside a command.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/data/serialization/data_group_serialization_json.h"
#include "group_tree_fixture.h"

namespace corvane::data::test {
namespace {

using corvane::test::LogCapture;

std::vector<std::string> ChildNames(const DataGroup& group) {
  std::vector<std::string> names;
  for (const auto& child : group.GetChildGroups()) names.push_back(child->GetName());
  return names;
}

TEST_F(GroupTree, TheTextFormWithAndWithoutIdsAndTransientValues) {
  Pad* pad = palette->AddChildGroup(MakePad(true, 0.5));
  // The expected text depends on the order in which ids are given: the pad takes 4, its values 5
  // and 6, then the slice 7 and its Start 8. The next pad therefore begins at 9.
  ASSERT_EQ(pad->GetId(), 4);
  EXPECT_EQ(
      serializer.Serialize(*pad),
      R"({"pad":{"Favourite":true,"Playing":false,"slice":{"Start":0.5,"ids":{"Start":8,"this":7,)"
      R"("child_index":0}},"ids":{"Favourite":5,"Playing":6,"this":4,"child_index":0}}})");
  // The two flags after the factory turn on ids and transient values. "Playing" is transient, so
  // it is missing here and appears with the last flag set.
  const DataGroupSerializationJSON stored(&factory, false, false);
  EXPECT_EQ(stored.Serialize(*pad), R"({"pad":{"Favourite":true,"slice":{"Start":0.5}}})");
  const DataGroupSerializationJSON transient_only(&factory, false, true);
  EXPECT_EQ(transient_only.Serialize(*pad),
            R"({"pad":{"Favourite":true,"Playing":false,"slice":{"Start":0.5}}})");

  // Several children of one name form an array; "child_index" counts among all children.
  palette->AddChildGroup(MakePad());
  const std::string text = serializer.Serialize(*palette);
  EXPECT_EQ(text.substr(0, 20), R"({"palette":{"pad":[{)");
  EXPECT_NE(text.find(R"("this":9,"child_index":1}})"), std::string::npos) << text;
  const std::string tail = R"(}}],"ids":{"this":2,"child_index":0}}})";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(GroupSerialization, ARepeatedNameMovesToTheEndAsAnArray) {
  const DataGroupSerializationJSON json(nullptr, false, false);
  DataGroup group("g", "");
  group.CreateDataValue<int>("V", 1, "");
  for (const char* name : {"a", "b", "a"})
    group.AddChildGroup(std::make_unique<DataGroup>(name, ""));
  // The first "a" is written as an object. When the second one comes, both move into an array at
  // the end, which puts "b" ahead of them.
  EXPECT_EQ(json.Serialize(group), R"({"g":{"V":1,"b":{},"a":[{},{}]}})");

  DataGroup many("g", "");
  for (const char* name : {"a", "c", "a", "d", "a"})
    many.AddChildGroup(std::make_unique<DataGroup>(name, ""));
  // The move happens at each repeat: after a, c, a the array follows "c", then "d" is added, and
  // the third "a" takes the array behind "d" again.
  EXPECT_EQ(json.Serialize(many), R"({"g":{"c":{},"d":{},"a":[{},{},{}]}})");

  // Reading either form gives the same children of each name.
  DataGroup read("g", "");
  ASSERT_TRUE(json.Deserialize(read, json.Serialize(many)));
  // Without ids the order of the text is all there is, so the original a, c, a, d, a is not
  // restored.
  EXPECT_EQ(ChildNames(read), (std::vector<std::string>{"c", "d", "a", "a", "a"}));
  DataGroup one("g", "");
  ASSERT_TRUE(json.Deserialize(one, R"({"g":{"a":{}}})"));
  DataGroup array_of_one("g", "");
  ASSERT_TRUE(json.Deserialize(array_of_one, R"({"g":{"a":[{}]}})"));
  EXPECT_EQ(ChildNames(one), ChildNames(array_of_one));
}

TEST(GroupSerialization, ReadingFillsKnownValuesAndMakesUnknownMembersValuesOrPlainGroups) {
  LogCapture log;
  DataGroupFactory factory;
  RegisterTestClasses(factory);
  const DataGroupSerializationJSON json(&factory, false, false);

  Pad pad;
  // The member beside "pad" is ignored. Inside it, unknown strings, bools and numbers become new
  // values, null makes nothing, and objects and arrays are tried as child groups.
  ASSERT_TRUE(json.Deserialize(
      pad, R"({"other":1,"pad":{"Favourite":true,"Text":"x","Flag":false,"Num":5,"Nothing":null,)"
           R"("obj":{"Inner":1.5,"slice":{"Start":2.5}},"arr":[{},2],"slice":{"Start":0.25}}})"));
  EXPECT_TRUE(pad.favourite->Get());
  // Favourite and Playing come from the class; Text, Flag and Num were made from the text.
  ASSERT_EQ(pad.GetDataValues().size(), 5u);
  auto* text = dynamic_cast<DataValue<std::string>*>(pad.FindDataValue("Text"));
  auto* flag = dynamic_cast<DataValue<bool>*>(pad.FindDataValue("Flag"));
  // A new number value is a double even when the text has no decimal point, as with 5 here.
  auto* num = dynamic_cast<DataValue<double>*>(pad.FindDataValue("Num"));
  ASSERT_TRUE(text && flag && num);
  EXPECT_EQ(text->Get(), "x");
  EXPECT_FALSE(flag->Get());
  EXPECT_EQ(num->Get(), 5.0);
  EXPECT_EQ(pad.FindDataValue("Nothing"), nullptr);
  EXPECT_FALSE(text->IsTransient() || text->SkipsUndo());

  // "obj" and "arr" are refused by the pad's policy; a settings group takes any child.
  EXPECT_EQ(ChildNames(pad), std::vector<std::string>{"slice"});
  EXPECT_EQ(pad.GetChildGroup<Slice>()->start->Get(), 0.25);
  Settings settings;
  ASSERT_TRUE(json.Deserialize(
      settings, R"({"settings":{"obj":{"Inner":1.5,"slice":{"Start":2.5}},"arr":[{},2]}})"));
  // Each array element makes its own group named after the member, even the bare 2, so "arr"
  // appears twice.
  EXPECT_EQ(ChildNames(settings), (std::vector<std::string>{"obj", "arr", "arr"}));
  DataGroup* obj = settings.GetChildGroupAt(0);
  const DataGroup& plain = *obj;
  EXPECT_EQ(typeid(plain), typeid(DataGroup));
  EXPECT_EQ(obj->GetChildPolicies(), DataGroup::ALLOW_ANY_CHILDREN);
  EXPECT_EQ(obj->FindDataValue("Inner")->ToString(), "1.5000000000");
  EXPECT_NE(dynamic_cast<Slice*>(obj->GetChildGroupAt(0)), nullptr)
      << "a known name makes its class";
}

TEST(GroupSerialization, StoredChildIndexesOrderTheChildrenAndTheLaterOfTwoEqualOnesWins) {
  DataGroupFactory factory;
  const std::string text =
      R"({"g":{"x":{"ids":{"child_index":2}},"y":[{"ids":{"child_index":0,"this":40}},)"
      R"({"ids":{"child_index":2},"V":"later"}],"z":{},"ids":{"this":7}}})";
  const DataGroupSerializationJSON with_ids(&factory, true, false);
  DataGroup group("g", "");
  ASSERT_TRUE(with_ids.Deserialize(group, text));
  // "x" and the second "y" both claim index 2 and the later one replaces "x", which is lost. "z"
  // has no index and comes before the "y" with index 0, so a stored index sets the order among the
  // children but not the exact position.
  EXPECT_EQ(ChildNames(group), (std::vector<std::string>{"z", "y", "y"}));
  EXPECT_EQ(group.GetId(), 7);
  EXPECT_EQ(group.GetChildGroupAt(1)->GetId(), 40);
  EXPECT_EQ(group.GetChildGroupAt(2)->FindDataValue("V")->ToString(), "later");

  // With ids turned off the stored indexes and ids are not used at all: all four children stay, in
  // the order of the text.
  const DataGroupSerializationJSON without_ids(&factory, false, false);
  DataGroup plain("g", "");
  ASSERT_TRUE(without_ids.Deserialize(plain, text));
  EXPECT_EQ(ChildNames(plain), (std::vector<std::string>{"x", "y", "y", "z"}));
  EXPECT_EQ(plain.GetId(), Data::INVALID_ID);
  EXPECT_EQ(plain.GetChildGroupAt(1)->GetId(), Data::INVALID_ID);
}

TEST_F(GroupTree, AStoredTreeReadBackKeepsItsOrderAndIds) {
  palette->AddChildGroup(MakePad(false, 1.0));
  palette->AddChildGroup(MakePad(true, 2.0));
  const std::string text = serializer.Serialize(*palette);
  // The ids are noted first because removing the children below takes the groups away.
  const std::vector<std::int32_t> ids = {palette->GetChildGroupAt(0)->GetId(),
                                         palette->GetChildGroupAt(1)->GetId()};
  palette->RemoveAllChildGroups();

  Palette copy;
  ASSERT_TRUE(serializer.Deserialize(copy, text));
  ASSERT_EQ(copy.GetChildGroupCount(), 2u);
  EXPECT_EQ(copy.GetChildGroupAt(0)->GetId(), ids[0]);
  EXPECT_EQ(copy.GetChildGroupAt(1)->GetId(), ids[1]);
  EXPECT_EQ(copy.GetChildGroupAt(1)->FindDataValue("Favourite")->ToString(), "1");
  // Writing the copy again gives the same text, which covers ids, indexes and transient values in
  // one comparison.
  EXPECT_EQ(serializer.Serialize(copy), text);
}

TEST(GroupSerialization, TextsThatDoNotFitAreRefusedAndLeaveTheGroupAlone) {
  LogCapture log;
  const DataGroupSerializationJSON json(nullptr, true, true);
  DataGroup group("g", "");
  group.CreateDataValue<int>("V", 3, "");
  struct Case {
    std::string text;
    bool result;
  };
  // Nesting this deep has to end in a refusal and not exhaust the stack.
  const std::string deep = "{\"g\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  std::string wide = R"({"g":{"x":[)";
  // The loop runs one past the limit and writes 200001 elements. Together with "g" that makes the
  // 200002 groups named in the error.
  for (std::size_t i = 0; i <= DataGroupSerializationJSON::kMaxGroups; ++i)
    wide += i == 0 ? "{}" : ",{}";
  wide += "]}}";
  // The last case is the exception: the name fits, so reading succeeds, but 5 holds no members and
  // nothing changes.
  const std::vector<Case> cases = {
      {R"({"h":{"V":5}})", false},
      {"[1]", false},
      {"{\"g\":", false},
      {"", false},
      {deep, false},
      {wide, false},
      {R"({"g":5})", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json.Deserialize(group, c.text), c.result) << c.text.substr(0, 40);
    EXPECT_EQ(group.FindDataValue("V")->ToString(), "3");
    EXPECT_EQ(group.GetChildGroupCount(), 0u);
  }
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR,
                           "[Data] Refused to read `g`: its text holds 200002 groups, "
                           "more than 200000"));
  // This text holds a single group, so it is not the group limit that refuses it but the 64 MiB
  // string.
  const std::string huge = "{\"g\":{\"V\":\"" + std::string(64 * 1024 * 1024, 'x') + "\"}}";
  EXPECT_FALSE(json.Deserialize(group, huge));
  EXPECT_EQ(group.FindDataValue("V")->ToString(), "3");
}

// A list value longer than the group limit is one value, not a row of groups: what Serialize
// wrote, Deserialize reads back. Under a name that is no value of the group its elements do
// become groups, and those stop at the limit.
TEST(GroupSerialization, LongListsReadBackAndListsOfGroupsStopAtTheLimit) {
  LogCapture log;
  const DataGroupSerializationJSON json(nullptr, false, false);
  const auto make = [] {
    auto group = std::make_unique<DataGroup>("g", "");
    group->CreateDataValue<std::vector<int>>("Curve", std::vector<int>(), "");
    group->AddChildGroup(std::make_unique<DataGroup>("child", ""));
    return group;
  };
  const std::size_t length = DataGroupSerializationJSON::kMaxGroups + 50000;
  std::vector<int> curve(length);
  // The varying numbers make a lost or shifted element show up in the text comparison.
  for (std::size_t i = 0; i < length; ++i) curve[i] = static_cast<int>(i % 977);
  auto written = make();
  written->FindDataValue("Curve")->LoadVariant(Variant(curve));
  const std::string text = json.Serialize(*written);

  auto read = make();
  // The child is removed before reading, so the final comparison holds only if the text brings it
  // back.
  read->RemoveAllChildGroups();
  ASSERT_TRUE(json.Deserialize(*read, text));
  EXPECT_EQ(json.Serialize(*read), text);
  EXPECT_EQ(log.Count(google::GLOG_ERROR, "Data"), 0);

  DataGroup plain("g", "");
  // This group has no "Curve", so the numbers are read as child groups until the limit is hit. The
  // failure does not roll back: the groups made up to then stay in the group, so a caller must not
  // take false to mean unchanged.
  EXPECT_FALSE(json.Deserialize(plain, text));
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR,
                           "[Data] Stopped reading `g`: its text makes more than "
                           "200000 groups"));
  // "g" and "child" are objects; the list elements take the rest of the limit.
  EXPECT_EQ(plain.GetChildGroupCount(), DataGroupSerializationJSON::kMaxGroups - 1);
}

TEST_F(GroupTree, AGroupTravelsInACommandParameterAsAString) {
  Pad* pad = palette->AddChildGroup(MakePad(true, 3.0));
  DataCommand command("InsertChildGroup", palette->GetId(), "palette");
  // The group is written as JSON text and stored as one string, which is why its quotes are
  // escaped in the command.
  command.SetGroupParameter("data", *pad, serializer);
  const std::string json = command.ToJson();
  EXPECT_NE(json.find(R"("data":"{\"pad\":{\"Favourite\":true,)"), std::string::npos) << json;

  const DataCommand parsed(json);
  // The factory is needed to get a real Pad back; the result belongs to the caller and is in no
  // tree yet.
  std::unique_ptr<DataGroup> made = parsed.CreateChildGroup("data", serializer, factory);
  auto* made_pad = dynamic_cast<Pad*>(made.get());
  ASSERT_NE(made_pad, nullptr);
  EXPECT_TRUE(made_pad->favourite->Get());
  EXPECT_EQ(made_pad->GetChildGroup<Slice>()->start->Get(), 3.0);
  EXPECT_EQ(made_pad->GetId(), pad->GetId()) << "the kept id waits for a registry";
  EXPECT_EQ(made_pad->GetRegistry(), nullptr);

  struct Case {
    std::string parameters;
    std::string error;
  };
  // Three ways to fail: the parameter is no string, the object has no member that names the group,
  // or the text is valid JSON but no object. The last explains the odd "Error 0: No error", since
  // the parser itself had nothing to report.
  const std::vector<Case> cases = {
      {R"({"data":5})", "[Data] No data group with that parameter name!"},
      {R"({"data":"{}"})", "[Data] No type field in data group properties!"},
      {R"({"data":"[1]"})",
       "[Data] Could not parse json string. Error 0: No error.\nJSON:\n[1]\nOffset: 0"},
  };
  for (const Case& c : cases) {
    // Clearing per case makes sure the error found was logged by this case and not an earlier one.
    log.Clear();
    const DataCommand bad(R"({"name":"InsertChildGroup","id":2,"parameters":)" + c.parameters +
                          "}");
    EXPECT_EQ(bad.CreateChildGroup("data", serializer, factory), nullptr);
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, c.error)) << c.error;
  }
}

}  // namespace
}  // namespace corvane::data::test
