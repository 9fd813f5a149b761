/*
 * Drives an undo history through data values and checks what it keeps and what it replays. A
 * changed value records an undo and a redo command; BeginAction and EndAction gather such pairs
 * into one action, while a setting outside them becomes an action of its own. Undo and Redo move a
 * position through the actions and run their commands with recording paused. The tests share two
 * values, a count of value callbacks and a listener on the history, and set the callback count
 * back to zero before the part they measure.
 */
#include <gtest/gtest.h>

#include "corvane/data/action_list.h"
#include "corvane/data/data_value.h"
#include "data_tree_fixture.h"

namespace corvane::data::test {
namespace {

class CountingListener : public ActionList::Listener {
 public:
  void HistoryChanged(ActionList&) override { ++calls; }
  int calls = 0;
};

class UndoHistory : public DataTree {
 protected:
  UndoHistory() {
    level = application->CreateDataValue<double>("Level", 0.0, "level");
    count = application->CreateDataValue<int>("Count", 0, "count");
    level->AddCallback(
        handles, [this](const double&) { ++level_calls; }, nullptr);
    // Leaves out any call made while registering, so the tests count from zero.
    level_calls = 0;
    actions().AddListener(&listener);
  }
  ~UndoHistory() override {
    // The listener is a member and is destroyed before the DataTree base, so it has to leave the
    // history here, and the handles go while the fixture's tree still stands.
    actions().RemoveListener(&listener);
    handles.clear();
  }

  // A removal pair as a group records it.
  void RecordRemoval() {
    auto undo =
        std::make_unique<DataCommand>("InsertChildGroup", application->GetId(), "application");
    auto redo =
        std::make_unique<DataCommand>("RemoveChildGroup", application->GetId(), "application");
    actions().Record(std::move(undo), std::move(redo), true);
  }

  DataValue<double>* level;
  DataValue<int>* count;
  DataValue<double>::Handles handles;
  int level_calls = 0;
  CountingListener listener;
};

TEST_F(UndoHistory, RepeatedSettingsOfOneValueInAnActionCollapseIntoOnePair) {
  const std::int32_t gesture = actions().BeginAction("Drag");
  level->Set(1.0);
  level->Set(2.0);
  count->Set(5);
  level->Set(3.0);
  actions().EndAction(gesture);
  ASSERT_EQ(actions().GetActionCount(), 1u);

  // The action keeps the oldest undo and the newest redo of each value. Level went 0.0, 1.0, 2.0,
  // 3.0, but undo jumps from 3.0 to 0.0 and redo jumps back, with one callback each.
  level_calls = 0;
  actions().Undo();
  EXPECT_EQ(level->Get(), 0.0);
  EXPECT_EQ(count->Get(), 0);
  EXPECT_EQ(level_calls, 1);
  actions().Redo();
  EXPECT_EQ(level->Get(), 3.0);
  EXPECT_EQ(count->Get(), 5);
  EXPECT_EQ(level_calls, 2);
}

TEST_F(UndoHistory, ARemovalInBetweenKeepsBothSettings) {
  const std::int32_t gesture = actions().BeginAction("Edit");
  level->Set(1.0);
  // Merging the two settings would carry one of them across the removal and change the order in
  // which the steps are replayed.
  RecordRemoval();
  level->Set(2.0);
  actions().EndAction(gesture);

  level_calls = 0;
  actions().Undo();
  EXPECT_EQ(level->Get(), 0.0);
  EXPECT_EQ(level_calls, 2);  // 2.0 -> 1.0, then 1.0 -> 0.0
}

TEST_F(UndoHistory, AnUnnamedActionIsNamedAfterItsFirstChangedObject) {
  level->Set(1.0);
  // Opened and closed without a record, this action leaves no entry, so the expected names below
  // hold three and not four.
  actions().EndAction(actions().BeginAction(""));
  const std::int32_t gesture = actions().BeginAction("");
  count->Set(3);
  level->Set(2.0);
  actions().EndAction(gesture);
  const std::int32_t lost = actions().BeginAction("");
  // No object is found under ID 999, so there is no name to borrow. The action still enters the
  // history, with an empty name.
  actions().Record(MakeSetDataCommand(999, "Gone"), MakeSetDataCommand(999, "Gone"));
  actions().EndAction(lost);
  EXPECT_EQ(actions().GetActionNames(),
            (std::vector<std::string>{"Change Level", "Change Count", ""}));
}

TEST_F(UndoHistory, RecordingAfterAnUndoDropsTheRedoTail) {
  level->Set(1.0);
  level->Set(2.0);
  level->Set(3.0);
  actions().Undo();
  actions().Undo();
  // Three actions less two undone leaves position 1: the setting to 1.0 is in effect and two
  // actions can be redone.
  EXPECT_EQ(actions().GetPosition(), 1u);
  EXPECT_TRUE(actions().CanRedo());
  count->Set(9);
  EXPECT_EQ(actions().GetActionNames(), (std::vector<std::string>{"Change Level", "Change Count"}));
  EXPECT_FALSE(actions().CanRedo());
  actions().Redo();  // nothing to redo
  EXPECT_EQ(level->Get(), 1.0);
}

TEST_F(UndoHistory, TheHistoryKeepsTheNewestHundredActions) {
  // The first action, from 0 to 1, is pushed out by the 101st. Undoing the remaining hundred ends
  // at 1, and the further fifty calls find nothing to undo.
  for (int i = 1; i <= 101; ++i) count->Set(i);
  EXPECT_EQ(actions().GetActionCount(), 100u);
  for (int i = 0; i < 150; ++i) actions().Undo();
  EXPECT_EQ(count->Get(), 1);  // the first setting can no longer be undone
  EXPECT_EQ(actions().GetPosition(), 0u);
}

// A client that sets a list of a million integers again and again: without a bound by memory,
// a hundred such actions would hold gigabytes.
TEST_F(UndoHistory, TheHistoryDropsItsOldestActionsPastItsMemoryLimit) {
  auto* curve =
      application->CreateDataValue<std::vector<int>>("Curve", std::vector<int>(), "curve");
  std::string list;
  // Holds all elements but the first, so each round below sends a million numbers that differ only
  // at the front. The front value, 0 to 11, then tells which action is in effect.
  for (int i = 1; i < 1000000; ++i) list += "," + std::to_string(i % 1000);
  for (int first = 0; first < 12; ++first) {
    ASSERT_TRUE(Run(R"({"name":"SetData","id":)" + std::to_string(curve->GetId()) +
                    R"(,"parameters":{"data":[)" + std::to_string(first) + list + "]}}"));
  }
  ASSERT_EQ(curve->Get().size(), 1000000u);
  const std::size_t kept = actions().GetActionCount();
  ASSERT_GE(kept, 1u);
  EXPECT_LT(kept, 4u);
  // Each kept action holds both lists (undo and redo) as JSON, and the bound is kept.
  EXPECT_GE(actions().GetMemorySize() / kept, 2 * 1000000 * sizeof(int));
  // One action may exceed the limit by itself and is still kept, so the limit is checked only when
  // several remain.
  if (kept > 1) EXPECT_LE(actions().GetMemorySize(), ActionList::kDefaultMemoryLimit);

  actions().Undo();
  EXPECT_EQ(curve->Get().front(), 10);
  for (int i = 0; i < 20; ++i) actions().Undo();
  // With three kept, the actions that set 9, 10 and 11 remain, and undoing them all leads back to
  // 8, which is 11 - 3.
  EXPECT_EQ(curve->Get().front(), static_cast<int>(11 - kept));  // before the oldest kept
  EXPECT_EQ(curve->Get().size(), 1000000u);
  for (int i = 0; i < 20; ++i) actions().Redo();
  EXPECT_EQ(curve->Get().front(), 11);
}

TEST_F(UndoHistory, AnActionWithoutChangeLeavesNoTraceAndTellsNobody) {
  const std::int32_t nothing = actions().BeginAction("Nothing");
  level->Set(0.0);  // unchanged: no record
  actions().EndAction(nothing);
  // Closing an action twice, or passing the -1 that BeginAction returns while recording is paused,
  // has no effect.
  actions().EndAction(nothing);
  actions().EndAction(-1);
  EXPECT_EQ(actions().GetActionCount(), 0u);
  EXPECT_EQ(listener.calls, 0);
  actions().Undo();
  actions().Redo();
  EXPECT_EQ(listener.calls, 0);
}

TEST_F(UndoHistory, ListenersHearEntryClosingUndoAndRedo) {
  const std::int32_t gesture = actions().BeginAction("Drag");
  level->Set(1.0);
  // The listener is told when the open action receives its first record. The next setting joins
  // the same action silently, and closing it tells the listener again.
  EXPECT_EQ(listener.calls, 1);  // entered the history
  level->Set(2.0);
  EXPECT_EQ(listener.calls, 1);
  actions().EndAction(gesture);
  EXPECT_EQ(listener.calls, 2);
  actions().Undo();
  EXPECT_EQ(listener.calls, 3);
  actions().Redo();
  EXPECT_EQ(listener.calls, 4);
}

TEST_F(UndoHistory, NestedPauseScopesLeaveResumingToTheOutermost) {
  {
    ScopedRecordingPause outer(&actions());
    { ScopedRecordingPause inner(&actions()); }
    // The end of the inner scope must not resume recording, or the setting below would enter the
    // history.
    EXPECT_TRUE(actions().IsRecordingPaused());
    level->Set(1.0);
    EXPECT_EQ(actions().BeginAction("x"), -1);
  }
  EXPECT_FALSE(actions().IsRecordingPaused());
  EXPECT_EQ(actions().GetActionCount(), 0u);
  level->Set(2.0);
  EXPECT_EQ(actions().GetActionCount(), 1u);
  ScopedRecordingPause without_history(nullptr);  // a registry without history: no effect
}

// Undo and redo run through the registry with a fresh identity: the original sender hears the
// change, and whatever the observers change meanwhile is not recorded.
TEST_F(UndoHistory, ReplaysRunThroughTheRegistryWithRecordingPaused) {
  CallerID control;
  int control_calls = 0;
  std::vector<std::int32_t> begun_during_replay;
  std::vector<bool> replaying_seen;
  DataValue<int>::Handles control_handles;
  control_handles.push_back(level->GetTypedCallbacks().Add(
      [&](const double&) {
        ++control_calls;
        replaying_seen.push_back(actions().IsReplaying());
        begun_during_replay.push_back(actions().BeginAction("side"));
        count->Set(count->Get() + 1);  // a side effect of the observer
      },
      &control));

  level->Set(0.5, &control);
  // The control is the sender here, so its callback is skipped and count stays unchanged. That is
  // why exactly one action exists before the undo.
  EXPECT_EQ(control_calls, 0);
  ASSERT_EQ(actions().GetActionCount(), 1u);

  actions().Undo();
  EXPECT_EQ(level->Get(), 0.0);
  EXPECT_EQ(control_calls, 1);
  EXPECT_EQ(replaying_seen, std::vector<bool>{true});
  EXPECT_EQ(begun_during_replay, std::vector<std::int32_t>{-1});
  EXPECT_EQ(actions().GetActionCount(), 1u);
  // Had the side effect on count been recorded, it would have dropped the redo tail and this would
  // be false.
  EXPECT_TRUE(actions().CanRedo());
  actions().Redo();
  EXPECT_EQ(level->Get(), 0.5);
  EXPECT_EQ(actions().GetActionCount(), 1u);
  EXPECT_FALSE(actions().IsReplaying());
  EXPECT_FALSE(actions().IsRecordingPaused());
  // The callback refers to locals of this test, while level outlives them, so the registration
  // ends here.
  control_handles.clear();
}

TEST_F(UndoHistory, ChangesAfterAnUndoUnderAStillOpenActionStartANewAction) {
  const std::int32_t gesture = actions().BeginAction("Drag");
  level->Set(1.0);
  actions().Undo();
  EXPECT_EQ(level->Get(), 0.0);
  // The gesture is still open, but its action was undone. This setting starts a second action
  // under the same name, which replaces the undone one, so the redo below gives 2.0 and not 1.0.
  level->Set(2.0);
  actions().EndAction(gesture);
  EXPECT_EQ(actions().GetActionNames(), std::vector<std::string>{"Drag"});
  EXPECT_FALSE(actions().CanRedo());
  actions().Undo();
  EXPECT_EQ(level->Get(), 0.0);
  actions().Redo();
  EXPECT_EQ(level->Get(), 2.0);
}

TEST_F(UndoHistory, IncompletePairsAndPairsWithoutOpenActionAreDropped) {
  // Unlike a value's own setting, a bare pair does not open an action for itself.
  actions().Record(MakeSetDataCommand(level->GetId(), "Level"),
                   MakeSetDataCommand(level->GetId(), "Level"));
  const std::int32_t gesture = actions().BeginAction("g");
  // A pair needs both halves to be replayed in either direction. With both pairs dropped the
  // action is empty and vanishes on closing.
  actions().Record(nullptr, MakeSetDataCommand(level->GetId(), "Level"));
  actions().Record(MakeSetDataCommand(level->GetId(), "Level"), nullptr);
  actions().EndAction(gesture);
  EXPECT_EQ(actions().GetActionCount(), 0u);
}

}  // namespace
}  // namespace corvane::data::test
