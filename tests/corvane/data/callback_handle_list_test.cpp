/*
 * Checks a callback list in which destroying a handle ends its registration. Invoke passes a value
 * to the callbacks in order and skips those registered under the sender's CallerID. Changes made
 * from inside a running call are the hard part: removals count at once, while additions wait until
 * the outermost call has ended. A DataConnection holds handles for an observer, and either side
 * may die first: a dying connection releases its registrations, and a dying list asks each owner
 * to drop the handles that belong to it.
 */
#include "corvane/data/callback_handle_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvane/data/data_connection.h"
#include "support/log_capture.h"

namespace corvane::data {
namespace {

using List = CallbackHandleList<const int&>;
using Handle = std::unique_ptr<List::CallbackHandle>;

// Records which callbacks ran, with which value, in order.
struct Journal {
  std::vector<std::string> calls;
  List::Callback Record(const std::string& name) {
    // The callback points to this journal, so the journal has to outlive each call. Recorded as
    // "a" and invoked with 4, it adds "a4".
    return [this, name](const int& value) { calls.push_back(name + std::to_string(value)); };
  }
};

TEST(CallbackHandleList, CallsInRegistrationOrderAndSkipsTheSender) {
  List list;
  Journal journal;
  const CallerID control;
  const CallerID other;
  Handle a = list.Add(journal.Record("a"), &control);
  Handle b = list.Add(journal.Record("b"), nullptr);
  Handle c = list.Add(journal.Record("c"), &other);

  list.Invoke(1, &control);  // the control's own change
  list.Invoke(2, nullptr);   // a change without sender reaches everyone
  list.Invoke(3, &other);
  // Call 1 leaves out a and call 3 leaves out c, each being the sender's own callback. b was
  // registered without a caller and hears all three.
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"b1", "c1", "a2", "b2", "c2", "a3", "b3"}));

  c.reset();
  journal.calls.clear();
  list.Invoke(4, nullptr);
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"a4", "b4"}));
  EXPECT_EQ(list.Size(), 2u);
}

TEST(CallbackHandleList, AdditionsDuringACallWaitForTheNextCall) {
  List list;
  Journal journal;
  std::vector<Handle> added;
  Handle first = list.Add(
      [&](const int& value) {
        journal.calls.push_back("first" + std::to_string(value));
        // The check limits this to one addition; otherwise call 2 would register another callback.
        if (added.empty()) added.push_back(list.Add(journal.Record("new"), nullptr));
      },
      nullptr);
  Handle last = list.Add(journal.Record("last"), nullptr);

  list.Invoke(1, nullptr);
  // "new" was registered during this call, before "last" ran, and still is not called.
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"first1", "last1"}));
  list.Invoke(2, nullptr);
  EXPECT_EQ(journal.calls,
            (std::vector<std::string>{"first1", "last1", "first2", "last2", "new2"}));
}

TEST(CallbackHandleList, RemovalsDuringACallTakeEffectAtOnce) {
  List list;
  Journal journal;
  Handle later;
  Handle self;
  Handle remover = list.Add(
      [&](const int& value) {
        journal.calls.push_back("remover" + std::to_string(value));
        // The later callback has not been reached yet, so the running call must notice the removal
        // and pass over it. In call 2 the handle is already empty and the reset does nothing.
        later.reset();
      },
      nullptr);
  self = list.Add(
      [&](const int& value) {
        journal.calls.push_back("self" + std::to_string(value));
        self.reset();  // destroys its own handle while running
      },
      nullptr);
  later = list.Add(journal.Record("later"), nullptr);

  list.Invoke(1, nullptr);
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"remover1", "self1"}));
  // Two of the three registrations were removed during the call, and the size no longer counts
  // them.
  EXPECT_EQ(list.Size(), 1u);
  list.Invoke(2, nullptr);
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"remover1", "self1", "remover2"}));
}

TEST(CallbackHandleList, RemovingAPendingCallbackDropsItBeforeItEverRuns) {
  List list;
  Journal journal;
  Handle pending;
  Handle adder = list.Add(
      [&](const int&) {
        pending = list.Add(journal.Record("pending"), nullptr);
        // The addition is still waiting for the call to end, so the removal has to find it among
        // the waiting ones too.
        pending.reset();
      },
      nullptr);
  list.Invoke(1, nullptr);
  list.Invoke(2, nullptr);
  EXPECT_TRUE(journal.calls.empty());
  EXPECT_EQ(list.Size(), 1u);
}

TEST(CallbackHandleList, NestedCallsVisitTheSameEntriesAndCompactOnlyAtTheEnd) {
  List list;
  Journal journal;
  Handle added;
  Handle victim;
  Handle outer = list.Add(
      [&](const int& value) {
        journal.calls.push_back("outer" + std::to_string(value));
        // Only the first value starts an inner call; without this check the callback would invoke
        // the list endlessly.
        if (value == 1) {
          added = list.Add(journal.Record("added"), nullptr);
          list.Invoke(2, nullptr);  // a callback changes the value again
          // The inner call ended, but the outer one has not: the addition still waits.
          EXPECT_EQ(journal.calls, (std::vector<std::string>{"outer1", "outer2", "victim2"}));
        }
      },
      nullptr);
  victim = list.Add(
      [&](const int& value) {
        journal.calls.push_back("victim" + std::to_string(value));
        // The inner call removes this callback while the outer call still has it ahead.
        if (value == 2) victim.reset();
      },
      nullptr);

  list.Invoke(1, nullptr);
  // The outer call goes on after the inner one and must skip the removed victim, so no "victim1"
  // appears. The addition missed both calls and first runs with value 3.
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"outer1", "outer2", "victim2"}));
  journal.calls.clear();
  list.Invoke(3, nullptr);
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"outer3", "added3"}));
}

// A plain observer holding its handles.
class Observer : public DataConnection {};

TEST(DataConnection, DyingConnectionRemovesItsRegistrations) {
  List list;
  Journal journal;
  {
    Observer observer;
    // The same CallerID is given to the registration and later to Invoke, which is how the list
    // recognises the observer's own change.
    observer.KeepHandle(list.Add(observer, journal.Record("kept"), &observer.GetCallerID()));
    int observed = 0;
    observer.KeepHandle(&observed,
                        list.Add(observer, journal.Record("by object"), &observer.GetCallerID()));
    EXPECT_EQ(list.Size(), 2u);
    list.Invoke(1, &observer.GetCallerID());  // its own change: not told
    list.Invoke(2, nullptr);
  }
  // The observer died at the end of the block and took both handles with it, the plain one and the
  // one kept under an object.
  EXPECT_EQ(list.Size(), 0u);
  list.Invoke(3, nullptr);
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"kept2", "by object2"}));
}

TEST(DataConnection, DropsTheHandlesHeldUnderOneObject) {
  List list;
  Journal journal;
  Observer observer;
  int first = 0;
  int second = 0;
  observer.KeepHandle(&first, list.Add(observer, journal.Record("first"), nullptr));
  observer.KeepHandle(&first, list.Add(observer, journal.Record("first again"), nullptr));
  observer.KeepHandle(&second, list.Add(observer, journal.Record("second"), nullptr));
  // One call drops both handles kept under this address. Only the address counts as the key, so
  // the handle under the equal-valued second stays.
  observer.DropHandles(&first);
  observer.DropHandles(&first);  // nothing left: harmless
  EXPECT_EQ(observer.HandleCount(), 1u);
  list.Invoke(1, nullptr);
  EXPECT_EQ(journal.calls, std::vector<std::string>{"second1"});
}

TEST(DataConnection, ADyingListAsksTheOwnerToDropItsHandles) {
  Observer observer;
  int observed = 0;
  {
    // Here the list dies before the observer. If the observer kept its handles, they would refer
    // to a list that no longer exists.
    List list;
    observer.KeepHandle(list.Add(
        observer, [](const int&) {}, nullptr));
    observer.KeepHandle(&observed, list.Add(
                                       observer, [](const int&) {}, nullptr));
    EXPECT_EQ(observer.HandleCount(), 2u);
  }
  EXPECT_EQ(observer.HandleCount(), 0u);
  EXPECT_TRUE(observer.Handles().empty());
}

TEST(DataConnection, RemoveHandleLeavesUnknownHandlesAlone) {
  List list;
  Observer observer;
  // This registration has no owner and the observer does not hold its handle, so the request below
  // finds no match and ends neither registration.
  Handle foreign = list.Add([](const int&) {}, nullptr);
  observer.KeepHandle(list.Add(
      observer, [](const int&) {}, nullptr));
  observer.RemoveHandle(foreign.get());
  EXPECT_EQ(observer.HandleCount(), 1u);
  EXPECT_EQ(list.Size(), 2u);
}

// An owner that never finds the handles it is asked to drop.
class ForgetfulOwner : public CallbackOwner {
 public:
  // Ignoring the request leaves the handle alive after the list has asked for its removal, which
  // is the failure the next test provokes.
  void RemoveHandle(CallbackHandleBase*) override {}
};

TEST(CallbackHandleList, WrongOwnershipIsLoggedAndDetachedInsteadOfAborting) {
  test::LogCapture capture;
  Handle orphan;
  Handle unfound;
  ForgetfulOwner forgetful;
  {
    List list;
    orphan = list.Add([](const int&) {}, nullptr);
    unfound = list.Add(
        forgetful, [](const int&) {}, nullptr);
  }
  // The list dies with two registrations left. The first message belongs to the handle whose owner
  // ignored the request, the second to the one without an owner.
  EXPECT_EQ(capture.Texts(google::GLOG_ERROR, "Data"),
            (std::vector<std::string>{"Failed to remove the callback",
                                      "A callback has been added without a callback owner"}));
  // The handles outlive their list; destroying them now is harmless.
  orphan.reset();
  unfound.reset();
}

}  // namespace
}  // namespace corvane::data
