/*
 * Exercises data values from every side that can change them: commands with JSON parameters,
 * direct sets, constraints, copies, loads and text. Values made through the fixture sit in the
 * application's tree, so one change can show up in four places: the stored value, the callbacks,
 * the list of undoable actions and the queue of outgoing messages. The tests compare these places,
 * because the ways of changing a value differ in which of them they touch. Callbacks are called
 * once when they are added, so the expected counts and lists include that first call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "corvane/data/data_value.h"
#include "corvane/musical_theory/key.h"
#include "data_tree_fixture.h"

namespace corvane::data::test {
namespace {

// Stands in for the model's enumerations held in lists (auto-set modes).
enum class Mode : int { OFF = 0, ON = 1, AUTO = 3 };

// The two errors mark two stages. This one means the JSON could not be turned into a variant at
// all; kBadData means there was a variant, but of a kind the value's type does not accept.
const std::string kNoData = "No valid 'data' parameter to read from!";
const std::string kBadData = "Could not successfully deserialize the data parameter!";

// CheckRows makes one value and sends it a row at a time through SetData, so the conversion tables
// below run the same path as a real command: JSON text, DataCommand, ProcessCommand, response.
class Values : public DataTree {
 protected:
  // The tree keeps the value; the returned pointer is only borrowed and must not be deleted.
  template <class T>
  DataValue<T>* Make(const char* name, T initial) {
    return application->CreateDataValue<T>(name, std::move(initial), "a test value");
  }

  // Runs "SetData" with the given JSON as "data" (or the whole parameters object when it starts
  // with "{") and returns the response.
  CommandResponse SetData(Data& value, const std::string& data, const char* name = "SetData") {
    // The text is pasted in as JSON, so a string needs its own quotes: "5" with quotes gives
    // {"data":"5"}, while 7 gives {"data":7}. Data that is itself an object has to be written as
    // the whole parameters object, or its first brace would make it one.
    const std::string parameters =
        !data.empty() && data[0] == '{' ? data : R"({"data":)" + data + "}";
    return value.ProcessCommand(
        DataCommand(R"({"name":")" + std::string(name) + R"(","id":)" +
                    std::to_string(value.GetId()) + R"(,"parameters":)" + parameters + "}"),
        anybody);
  }

  // A refused row can leave the stored value as {}, because CheckRows reads it only when the error
  // is empty.
  template <class T>
  struct Row {
    std::string data;
    std::string error;  // empty: accepted
    T stored;
  };

  // Every row starts from the initial value, so a refusal shows as the initial value kept.
  template <class T>
  void CheckRows(const char* name, const T& initial, const std::vector<Row<T>>& rows) {
    DataValue<T>* value = Make<T>(name, initial);
    for (const Row<T>& row : rows) {
      SCOPED_TRACE(std::string(name) + " <- " + row.data);
      // All rows share one value, so it is put back by text first. FromString calls no callbacks
      // and records no action, and without the reset a refused row would show the result of the
      // row before it.
      value->FromString(ValueToText(initial));
      const CommandResponse response = SetData(*value, row.data);
      EXPECT_EQ(response.error, row.error);
      EXPECT_EQ(response.type,
                row.error.empty() ? CommandResponse::SUCCESS : CommandResponse::INVALID_COMMAND);
      EXPECT_EQ(value->Get(), row.error.empty() ? row.stored : initial);
    }
  }
};

TEST_F(Values, SetDataConvertsEachTypesAcceptedVariants) {
  // The JSON type decides: a number is no bool, not even 1.
  CheckRows<bool>("Bool", false,
                  {{"true", "", true}, {"1", kBadData, {}}, {R"("1")", kBadData, {}}});
  // Doubles are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. 1e10 is a double beyond the
  // range of int and ends as the lowest int, whereas 3000000000 is a whole number too large for
  // int and is refused instead of converted.
  CheckRows<int>("Int", 0,
                 {{"7", "", 7},
                  {"2.9", "", 2},
                  {"-2.9", "", -2},
                  {"1e10", "", std::numeric_limits<int>::min()},
                  {"3000000000", kBadData, {}},
                  {R"("5")", kBadData, {}},
                  {"true", kBadData, {}}});
  // Negative numbers wrap: -1 becomes 4294967295, and -1.5 is first cut to -1 and then wraps to
  // the same number.
  CheckRows<unsigned>("Unsigned", 0u,
                      {{"-1", "", 4294967295u},
                       {"3000000000", "", 3000000000u},
                       {"2.9", "", 2u},
                       {"-1.5", "", 4294967295u},
                       {"false", kBadData, {}}});
  // A whole number that fits an int is widened, but 3000000000 is refused because it arrives as
  // another kind of number. Writing it as 3000000000.0 makes it a double and it passes.
  CheckRows<double>("Double", 0.0,
                    {{"0.5", "", 0.5},
                     {"2", "", 2.0},
                     {"3000000000", kBadData, {}},
                     {"3000000000.0", "", 3000000000.0},
                     {"true", kBadData, {}}});
  CheckRows<std::string>("Text", "", {{R"("abc")", "", "abc"}, {"5", kBadData, {}}});
  // The text form needs the leading "#", while the Color constructor used for the expected value
  // takes the digits without it.
  CheckRows<Color>("Colour", Color(),
                   {{R"("#ff000080")", "", Color("ff000080")},
                    {R"("ff000080")", kBadData, {}},
                    {"5", kBadData, {}}});
  using musical_theory::Key;
  using musical_theory::KeyNotation;
  // Enumerations travel as text holding a number, and a bare number is refused. Reading stops at
  // the first character that is no digit, so "3x" is 3, and there is no range check, so 99 is
  // stored as it is. The "-1" row ends at the initial value, so only its response tells acceptance
  // from refusal.
  CheckRows<Key>("Key", Key::INVALID,
                 {{R"("3")", "", Key::F_MINOR},
                  {R"("3x")", "", Key::F_MINOR},
                  {R"("99")", "", static_cast<Key>(99)},
                  {R"("-1")", "", Key::INVALID},
                  {R"("x")", kBadData, {}},
                  {"3", kBadData, {}}});
  CheckRows<KeyNotation>("Notation", KeyNotation::CLASSICAL,
                         {{R"("2")", "", KeyNotation::CAMELOT}, {"2", kBadData, {}}});
  // Both halves around the bar are required; "60" alone is refused instead of taking a default
  // flag.
  CheckRows<std::pair<unsigned, bool>>(
      "Note", {0u, false},
      {{R"("60|1")", "", {60u, true}}, {R"("60")", kBadData, {}}, {"60", kBadData, {}}});
  // A list of texts may come as a JSON array or as one string split at commas. Empty pieces are
  // kept, so "a,,b" makes three entries.
  CheckRows<std::vector<std::string>>("Texts", {"x"},
                                      {{R"(["a","b"])", "", {"a", "b"}},
                                       {"[]", "", {}},
                                       {R"("a,,b")", "", {"a", "", "b"}},
                                       {"5", kBadData, {}}});
  // An array mixing whole and decimal numbers is accepted and cut per element, so [1,2.5] gives 1
  // and 2. In the comma form a piece that is no number is dropped, but an array of strings is
  // refused even if the strings hold numbers.
  CheckRows<std::vector<int>>("Ints", {9},
                              {{"[1,2]", "", {1, 2}},
                               {"[1.5,2.5]", "", {1, 2}},
                               {"[1,2.5]", "", {1, 2}},
                               {"[]", "", {}},
                               {R"("1,x,3")", "", {1, 3}},
                               {R"(["1"])", kBadData, {}}});
  CheckRows<std::vector<double>>("Doubles", {9.0},
                                 {{"[1,2]", "", {1.0, 2.0}},
                                  {"[1,2.5]", "", {1.0, 2.5}},
                                  {"[1.0,2.0]", "", {1.0, 2.0}},
                                  {"[]", "", {}},
                                  {R"(["1"])", kBadData, {}}});
  // Here it is the other way round from the list of ints: the array has to hold strings, and an
  // array of numbers is refused. One unreadable element refuses the whole array.
  CheckRows<std::vector<Mode>>("Modes", {Mode::ON},
                               {{R"(["0","3"])", "", {Mode::OFF, Mode::AUTO}},
                                {"[]", "", {}},
                                {R"("3,1")", "", {Mode::AUTO, Mode::ON}},
                                {"[3]", kBadData, {}},
                                {R"(["0","x"])", kBadData, {}}});
}

TEST_F(Values, DataThatIsNoVariantIsRefusedFirst) {
  DataValue<int>* value = Make<int>("Int", 4);
  // None of these reaches the int conversion: data is missing, null, an object, a list with null
  // in it, or 1099511627776 (2 to the power of 40), which fits neither a signed nor an unsigned
  // 32-bit number.
  for (const char* parameters : {"{}", R"({"other":1})", R"({"data":null})", R"({"data":{"a":1}})",
                                 R"({"data":1099511627776})", R"({"data":[null]})"}) {
    SCOPED_TRACE(parameters);
    EXPECT_EQ(SetData(*value, parameters).error, kNoData);
    EXPECT_EQ(value->Get(), 4);
  }
}

// "DidSetData" is the name that outgoing change messages carry, so a message of that form can be
// fed back in as a command. It is recorded for undo too.
TEST_F(Values, DidSetDataSetsLikeSetData) {
  DataValue<int>* value = Make<int>("Int", 0);
  EXPECT_EQ(SetData(*value, "5", "DidSetData").type, CommandResponse::SUCCESS);
  EXPECT_EQ(value->Get(), 5);
  EXPECT_EQ(actions().GetActionCount(), 1u);
}

TEST_F(Values, NamedValuesFallBackToTheLimitsOfNumbers) {
  auto* flag = Make<bool>("Flag", true);
  auto* whole = Make<int>("Whole", 3);
  auto* count = Make<unsigned>("Count", 2u);
  auto* level = Make<double>("Level", 0.5);
  auto* text = Make<std::string>("Text", "t");
  // No constraint is set in this test, so MIN, MAX and ORIGIN are worked out from the type.
  EXPECT_EQ(flag->GetNamedValue("MIN"), Variant(false));
  EXPECT_EQ(flag->GetNamedValue("MAX"), Variant(true));
  EXPECT_EQ(flag->GetNamedValue("ORIGIN"), Variant(false));
  EXPECT_EQ(whole->GetNamedValue("MIN"), Variant(std::numeric_limits<int>::min()));
  EXPECT_EQ(whole->GetNamedValue("MAX"), Variant(std::numeric_limits<int>::max()));
  EXPECT_EQ(count->GetNamedValue("MIN"), Variant(0u));
  EXPECT_EQ(count->GetNamedValue("MAX"), Variant(4294967295u));
  EXPECT_EQ(count->GetNamedValue("ORIGIN"), Variant(0));
  EXPECT_EQ(level->GetNamedValue("MIN"), Variant(std::numeric_limits<double>::lowest()));
  EXPECT_EQ(level->GetNamedValue("MAX"), Variant(std::numeric_limits<double>::max()));
  EXPECT_EQ(level->GetNamedValue("ORIGIN"), Variant(0.0));
  // Names are case-sensitive, and an unknown one gives an undefined variant instead of an error.
  EXPECT_TRUE(whole->GetNamedValue("max").IsUndefined());
  // Text has no numeric limits to fall back to, yet it still has a DEFAULT.
  EXPECT_TRUE(text->GetNamedValue("MIN").IsUndefined());
  EXPECT_EQ(text->GetNamedValue("DEFAULT"), Variant(std::string("t")));
  text->SetNamedValue("EMPTY", "");
  EXPECT_EQ(text->NamedValueNames(), (std::vector<std::string>{"DEFAULT", "EMPTY"}));
}

TEST_F(Values, ANanDoubleIsIgnoredWithoutATrace) {
  // The client has to be connected, or the empty queue at the end would prove nothing about the
  // NaN.
  ConnectClient();
  auto* level = Make<double>("Level", 0.5);
  DataValue<double>::Handles handles;
  int calls = 0;
  level->AddCallback(
      handles, [&](const double&) { ++calls; }, nullptr);
  level->Set(std::nan(""));
  EXPECT_EQ(level->Get(), 0.5);
  EXPECT_EQ(calls, 1);  // the call at registration only
  EXPECT_EQ(actions().GetActionCount(), 0u);
  EXPECT_TRUE(TakeOutgoing().empty());
}

TEST_F(Values, ObserversHearEveryChangeButTheSendersOwn) {
  auto* level = Make<double>("Level", 0.0);
  CallerID knob;
  DataValue<double>::Handles handles;
  std::vector<double> heard_by_knob, heard_by_view;
  int plain_calls = 0;
  // The last argument names the owner of the callback. A change made under the same identity skips
  // it, which keeps a control from being told of its own move; with nullptr, as for the view
  // below, nothing is skipped.
  level->AddCallback(
      handles, [&](const double& v) { heard_by_knob.push_back(v); }, &knob);
  level->AddCallback(
      handles, [&](const double& v) { heard_by_view.push_back(v); }, nullptr);
  // A plain change callback carries no value and, unlike AddCallback, is not called when it is
  // added.
  handles.push_back(level->GetChangeCallbacks().Add([&] { ++plain_calls; }, &knob));
  EXPECT_EQ(heard_by_knob, std::vector<double>{0.0});  // called once at once
  level->Set(0.25, &knob);
  level->Set(0.25, &knob);  // unchanged: still told, not recorded
  level->Set(0.5);
  // Both sets to 0.25 came from the knob itself, so it hears only the 0.5 made without a sender.
  // The view hears all three, and the plain callback, also owned by the knob, counts one.
  EXPECT_EQ(heard_by_knob, (std::vector<double>{0.0, 0.5}));
  EXPECT_EQ(heard_by_view, (std::vector<double>{0.0, 0.25, 0.25, 0.5}));
  EXPECT_EQ(plain_calls, 1);
  // The records are 0 to 0.25 and 0.25 to 0.5; the repeated 0.25 adds none.
  EXPECT_EQ(actions().GetActionCount(), 2u);
}

TEST_F(Values, AClampedChangeReachesTheSenderAndRecordsTheClampedValue) {
  auto* gain = Make<int>("Gain", 0);
  gain->SetConstraint(std::make_unique<DataConstraint<int>>(-24, 24));
  CallerID knob;
  DataValue<int>::Handles handles;
  std::vector<int> heard;
  int plain_calls = 0;
  gain->AddCallback(
      handles, [&](const int& v) { heard.push_back(v); }, &knob);
  handles.push_back(gain->GetChangeCallbacks().Add([&] { ++plain_calls; }, &knob));
  EXPECT_EQ(SetData(*gain, "30").type, CommandResponse::SUCCESS);  // from somebody else
  // The knob asked for -30 but the value became -24, so it must be told although it is the sender;
  // otherwise it would go on showing a value that was never stored.
  gain->Set(-30, &knob);
  EXPECT_EQ(heard, (std::vector<int>{0, 24, -24}));
  EXPECT_EQ(plain_calls, 2);
  // Undo returns to 24, not 30, because the recorded values are the ones after clamping.
  actions().Undo();
  EXPECT_EQ(gain->Get(), 24);
  actions().Redo();
  EXPECT_EQ(gain->Get(), -24);
}

TEST_F(Values, ChangeMessagesGoOutOnlyWhileAClientIsConnected) {
  auto* level = Make<double>("Level", 0.0);
  // A queue alone is not enough; messages are sent only once the registry is also told that
  // changes are wanted.
  registry.SetOutgoingQueue(&outgoing);
  level->Set(0.5);
  EXPECT_TRUE(TakeOutgoing().empty());
  registry.SetWantsChanges(true);
  level->Set(0.5);  // unchanged: sent all the same
  registry.SetWantsChanges(false);
  level->Set(0.75);
  const auto messages = TakeOutgoing();
  // Of the three sets only the middle one falls while changes are wanted. It repeats 0.5 and is
  // sent anyway, so a client also gets unchanged values.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            R"({"id":)" + std::to_string(level->GetId()) +
                R"(,"object_type":"Level","name":"DidSetData","parameters":{"data":0.5}})");
}

TEST_F(Values, ConstraintsPublishTheirBoundsAndClampTheCurrentValueAtOnce) {
  auto* gain = Make<int>("Gain", 50);
  CallerID knob;
  DataValue<int>::Handles handles;
  std::vector<int> heard;
  gain->AddCallback(
      handles, [&](const int& v) { heard.push_back(v); }, &knob);
  auto constraint = std::make_unique<DataConstraint<int>>(0, 10);
  constraint->SetOrigin(5);
  // 50 lies above the new maximum, so setting the constraint is itself a change: it stores 10,
  // calls the callbacks and is recorded as "Change Gain".
  gain->SetConstraint(std::move(constraint));
  EXPECT_EQ(gain->Get(), 10);
  EXPECT_EQ(heard, (std::vector<int>{50, 10}));
  EXPECT_EQ(gain->GetNamedValue("MIN"), Variant(0));
  EXPECT_EQ(gain->GetNamedValue("MAX"), Variant(10));
  EXPECT_EQ(gain->GetNamedValue("ORIGIN"), Variant(5));
  EXPECT_EQ(actions().GetActionNames(), std::vector<std::string>{"Change Gain"});
  // Removing the constraint takes its bounds out of the list of names. MIN can still be asked for
  // and gives the limit of int, but such fallbacks are not listed.
  gain->SetConstraint(nullptr);
  EXPECT_EQ(gain->GetNamedValue("MIN"), Variant(std::numeric_limits<int>::min()));
  EXPECT_EQ(gain->NamedValueNames(), std::vector<std::string>{"DEFAULT"});
}

// "DEFAULT" and the bounds are named values like any other: listed in name order, replaced by
// a value set under their name until the next constraint, and copied as the source's.
TEST_F(Values, TheDefaultAndTheBoundsAreNamedValuesLikeAnyOther) {
  auto* gain = Make<int>("Gain", 3);
  gain->SetNamedValue("LOUD", 9);
  gain->SetNamedValue("A", 1);
  auto constraint = std::make_unique<DataConstraint<int>>(0, 10);
  constraint->SetOrigin(5);
  gain->SetConstraint(std::move(constraint));
  EXPECT_EQ(gain->NamedValueNames(),
            (std::vector<std::string>{"A", "DEFAULT", "LOUD", "MAX", "MIN", "ORIGIN"}));
  gain->SetNamedValue("MIN", 2);
  gain->SetNamedValue("DEFAULT", 4);
  EXPECT_EQ(gain->GetNamedValue("MIN"), Variant(2));
  EXPECT_EQ(gain->GetNamedValue("DEFAULT"), Variant(4));
  // Naming a new DEFAULT changes only the named value; the default given at creation stays 3.
  EXPECT_EQ(gain->GetDefault(), 3);
  // The new constraint overwrites the MIN of 2 set by hand. It has no origin of its own, so ORIGIN
  // goes from 5 to 1, while DEFAULT is no bound and keeps 4.
  gain->SetConstraint(std::make_unique<DataConstraint<int>>(1, 8));
  EXPECT_EQ(gain->GetNamedValue("MIN"), Variant(1));
  EXPECT_EQ(gain->GetNamedValue("ORIGIN"), Variant(1));
  EXPECT_EQ(gain->GetNamedValue("DEFAULT"), Variant(4));

  // A copy names the source's default and bounds, not its own.
  DataValue<int> source("Gain", 7, "s");
  source.SetConstraint(std::make_unique<DataConstraint<int>>(-3, 3));
  DataValue<int> target("Gain", 1, "t");
  target.SetConstraint(std::make_unique<DataConstraint<int>>(0, 100));
  target.CopyFrom(source);
  EXPECT_EQ(target.GetNamedValue("DEFAULT"), Variant(7));
  // The copied name and the target's own default now differ: DEFAULT reads 7, GetDefault still 1.
  EXPECT_EQ(target.GetDefault(), 1);
  EXPECT_EQ(target.GetNamedValue("MAX"), Variant(3));
  EXPECT_EQ(target.NamedValueNames(),
            (std::vector<std::string>{"DEFAULT", "MAX", "MIN", "ORIGIN"}));
  // A source without a constraint leaves the target's bounds unnamed.
  DataValue<int> plain("Gain", 2, "p");
  target.CopyFrom(plain);
  EXPECT_EQ(target.NamedValueNames(), std::vector<std::string>{"DEFAULT"});
  EXPECT_EQ(target.GetNamedValue("MAX"), Variant(std::numeric_limits<int>::max()));
  EXPECT_EQ(target.GetNamedValue("DEFAULT"), Variant(2));
}

TEST_F(Values, EveryNumericTypeIsClampedAndLoadsClamped) {
  auto* flag = Make<bool>("Flag", false);
  // With both bounds true the only value left is true, so the flag flips at once.
  flag->SetConstraint(std::make_unique<DataConstraint<bool>>(true, true));
  EXPECT_TRUE(flag->Get());
  auto* count = Make<unsigned>("Count", 5u);
  count->SetConstraint(std::make_unique<DataConstraint<unsigned>>(10u, 20u));
  EXPECT_EQ(count->Get(), 10u);
  EXPECT_TRUE(count->LoadVariant(Variant(-1)));  // 4294967295, then clamped
  EXPECT_EQ(count->Get(), 20u);
  auto* level = Make<double>("Level", 0.0);
  level->SetConstraint(std::make_unique<DataConstraint<double>>(-1.0, 1.0));
  level->Set(-7.5);
  EXPECT_EQ(level->Get(), -1.0);
  // One record each for the flag, the count going from 5 to 10, and the level going to -1. The
  // load that brought the count to 20 left none.
  EXPECT_EQ(actions().GetActionCount(), 3u);
}

TEST_F(Values, SkipUndoAndUnregisteredValuesRecordNothing) {
  // The last two arguments are skip-undo and transient, as the two checks below show.
  auto* position = application->CreateDataValue<double>("Position", 0.0, "playhead", true, false);
  EXPECT_TRUE(position->SkipsUndo());
  EXPECT_FALSE(position->IsTransient());
  ConnectClient();
  position->Set(1.0);
  EXPECT_EQ(actions().GetActionCount(), 0u);
  EXPECT_EQ(TakeOutgoing().size(), 1u);

  // Outside a tree a value still stores and calls its callbacks, but it has no action list or
  // queue to report to.
  DataValue<int> loose("Loose", 0, "not in a tree");
  DataValue<int>::Handles handles;
  int calls = 0;
  loose.AddCallback(
      handles, [&](const int&) { ++calls; }, nullptr);
  loose.Set(3);
  EXPECT_EQ(loose.Get(), 3);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(actions().GetActionCount(), 0u);
  EXPECT_TRUE(TakeOutgoing().empty());
}

// A callback that sets the value again: the nested Set runs to its end first, and the outer
// call's remaining callbacks still receive the value the outer call stored.
TEST_F(Values, ANestedSetFinishesBeforeTheOuterOneGoesOn) {
  auto* level = Make<int>("Level", 0);
  DataValue<int>::Handles handles;
  std::vector<int> first, second;
  level->AddCallback(
      handles,
      [&](const int& v) {
        first.push_back(v);
        // The condition ends the recursion: the nested call passes 7, which sets nothing further.
        if (v == 1) level->Set(7);
      },
      nullptr);
  level->AddCallback(
      handles, [&](const int& v) { second.push_back(v); }, nullptr);
  // Grouping both sets in one action lets a single undo go from 7 back to 0.
  const std::int32_t gesture = actions().BeginAction("Gesture");
  level->Set(1);
  actions().EndAction(gesture);
  EXPECT_EQ(first, (std::vector<int>{0, 1, 7}));
  // The second callback hears 7 before 1, so the last value it was handed is not the current one.
  // A callback that needs the current value must ask for it with Get.
  EXPECT_EQ(second, (std::vector<int>{0, 7, 1}));
  EXPECT_EQ(level->Get(), 7);
  actions().Undo();
  EXPECT_EQ(level->Get(), 0);
}

TEST_F(Values, CopiesCarryValueConstraintAndNamedValuesButNoNotification) {
  auto* source = Make<double>("Level", 0.0);
  source->SetConstraint(std::make_unique<DataConstraint<double>>(0.0, 2.0));
  source->Set(1.5);
  source->SetNamedValue("HALF", 0.5);

  std::unique_ptr<DataValueBase> clone = source->Clone();
  auto* copy = dynamic_cast<DataValue<double>*>(clone.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Get(), 1.5);
  // The clone is in no tree, so it has no id, but it has the constraint: 5.0 is clamped to 2.0
  // below.
  EXPECT_EQ(copy->GetId(), Data::INVALID_ID);
  EXPECT_EQ(copy->GetNamedValue("HALF"), Variant(0.5));
  copy->Set(5.0);
  EXPECT_EQ(copy->Get(), 2.0);

  auto* target = Make<double>("Level", 9.0);
  DataValue<double>::Handles handles;
  int calls = 0;
  target->AddCallback(
      handles, [&](const double&) { ++calls; }, nullptr);
  // Setting the source was recorded, so the copy is checked against this count and not against
  // zero.
  const std::size_t actions_before = actions().GetActionCount();
  // The value goes from 9.0 to 1.5 without a callback or a record; the single call counted is the
  // one at registration.
  target->CopyFrom(*source);
  EXPECT_EQ(target->Get(), 1.5);
  EXPECT_EQ(target->GetNamedValue("MAX"), Variant(2.0));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(actions().GetActionCount(), actions_before);
  DataValue<int> other_type("Level", 4, "int");
  // A value of another type is ignored even under the same name, so nothing of it is copied.
  target->CopyFrom(other_type);
  EXPECT_EQ(target->Get(), 1.5);
}

TEST_F(Values, LoadingAndTextStoreDirectly) {
  auto* level = Make<double>("Level", 0.25);
  level->SetConstraint(std::make_unique<DataConstraint<double>>(0.0, 1.0));
  DataValue<double>::Handles handles;
  int calls = 0;
  level->AddCallback(
      handles, [&](const double&) { ++calls; }, nullptr);
  // The int is converted to 3.0 and then clamped to 1.0.
  EXPECT_TRUE(level->LoadVariant(Variant(3)));
  EXPECT_EQ(level->Get(), 1.0);
  // A NaN counts as loaded but stores the default of 0.25, unlike Set, which keeps the current
  // value.
  EXPECT_TRUE(level->LoadVariant(Variant(std::nan(""))));
  EXPECT_EQ(level->Get(), 0.25);
  EXPECT_FALSE(level->LoadVariant(Variant(std::string("0.5"))));
  // Only the leading number is read. Text without one is refused and keeps the value, as "half"
  // does below.
  EXPECT_TRUE(level->FromString("0.5 and more"));
  EXPECT_EQ(level->ToString(), "0.5000000000");
  EXPECT_FALSE(level->FromString("half"));
  EXPECT_EQ(level->Get(), 0.5);
  // A bool does not convert to a double, so this does nothing. The next call is the only one in
  // this test that notifies and records, which gives two calls with the one at registration, and
  // one action.
  level->SetVariant(Variant(true), nullptr);
  EXPECT_EQ(level->Get(), 0.5);
  level->SetVariant(Variant(0.75), nullptr);
  EXPECT_EQ(level->Get(), 0.75);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(actions().GetActionCount(), 1u);
}

}  // namespace
}  // namespace corvane::data::test
