// The host-parameter bridge on one thread: what a host change, a model write (SetValue), a block
// and a timer tick do to a parameter's callbacks and to the host, as one table of scripts.
#include "corvane/engine/plugin_parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/scripted_parameter_host.h"

namespace corvane::quillfin {
namespace {

using CallbackThread = PluginParameter::CallbackThread;

// Drives one parameter through a scripted host and compares the callbacks that ran, and their
// (new, old) values, with what each script expects. Host changes enter through Automate and model
// writes through SetValue; a host change waits in a queue per callback thread until Block drains
// the Audio one or Tick the Main one. Everything a Bench does happens on the test's own thread, so
// the order of steps fully decides the order of callbacks. The later tests cover the echo of a
// model write, callback lists that change while they run, handle lifetime, lookup by id and the
// queues' fixed size.
constexpr char kLevel[] = "PAD_0_LEVEL";
// NaN is unequal even to itself, so a case that expects it has to be checked with isnan.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One parameter of range -12..12 starting at 2, its adapter and a record of every callback run.
struct Bench {
  Bench() : adapter({test::MakeParameterDefinition(kLevel, -12, 12, 2)}, host) {}

  // GetParameter returns null for an unknown id; the dereference holds because the constructor
  // defines kLevel.
  PluginParameter& Parameter() { return *adapter.GetParameter(kLevel); }
  void Listen(CallbackThread thread) {
    const char* tag = thread == CallbackThread::Audio ? "audio " : "main ";
    Parameter().AddCallback(
        handles,
        [this, tag](float now, float old) {
          // std::to_string writes six decimals and the first four characters are kept: 6 becomes
          // "6.00", 12 becomes "12.0" and -5 becomes "-5.0".
          calls.push_back(tag + std::to_string(now).substr(0, 4) + " " +
                          std::to_string(old).substr(0, 4));
        },
        thread);
  }
  void Block() { adapter.GetAudioQueue().Flush(); }
  void Tick() { adapter.GetMainQueue().Flush(); }

  // Members are built in this order and destroyed in reverse: the adapter needs the host in its
  // constructor, and the handles go before the adapter does.
  test::ScriptedParameterHost host;
  PluginParameterAdapter adapter;
  PluginParameter::HandleList handles;
  std::vector<std::string> calls;
};

// Adding a listener is a step like the others, so a script can place it before or after a change
// and show what a late callback misses.
enum class Do { kHost, kSet, kBlock, kTick, kListenMain, kListenAudio };
struct Step {
  Do what;
  // Read by kHost and kSet alone; the other steps leave it at 0.
  float value = 0;
};

TEST(PluginParameter, HostChangesModelWritesBlocksAndTicks) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> calls;  // in the order they ran
    int notifications;               // times the host was told of a change by the plug-in
    // The parameter's value after the last step, or NaN where the host's side is expected to hold
    // that.
    float hostValue;
  };
  // The old value in a callback is the one from before the first change still queued for that
  // thread. With 6, a block, then -1 and 3, Audio hears 6 from 2 and later 3 from 6, while Main,
  // drained once at the end, hears 3 from 2. A SetValue with nothing queued moves that starting
  // point (set 6, host 2: 2 from 6); one made inside a burst does not (host 6, set 3, host 2: 2
  // from 2).
  const Case cases[] = {
      {"a host change runs Audio at the next block and Main at the next tick, same (new, old)",
       {{Do::kListenMain}, {Do::kListenAudio}, {Do::kHost, 6}, {Do::kBlock}, {Do::kTick}},
       {"audio 6.00 2.00", "main 6.00 2.00"},
       0,
       6},
      {"the two threads' queues are independent: a tick before the block",
       {{Do::kListenMain}, {Do::kListenAudio}, {Do::kHost, 6}, {Do::kTick}, {Do::kBlock}},
       {"main 6.00 2.00", "audio 6.00 2.00"},
       0,
       6},
      {"nothing runs before its thread drains",
       {{Do::kListenMain}, {Do::kListenAudio}, {Do::kHost, 6}},
       {},
       0,
       6},
      {"no Main callback: nothing is queued there, a later Main callback hears nothing old",
       {{Do::kListenAudio}, {Do::kHost, 6}, {Do::kListenMain}, {Do::kTick}, {Do::kBlock}},
       {"audio 6.00 2.00"},
       0,
       6},
      {"no callback at all: the change still moves the last value",
       {{Do::kHost, 6}, {Do::kListenAudio}, {Do::kHost, 7}, {Do::kBlock}},
       {"audio 7.00 6.00"},
       0,
       7},
      {"SetValue reaches the host and runs no callback of the parameter",
       {{Do::kListenMain}, {Do::kListenAudio}, {Do::kSet, 3}, {Do::kBlock}, {Do::kTick}},
       {},
       1,
       3},
      {"SetValue of the current value does nothing, not even notify",
       {{Do::kListenMain}, {Do::kSet, 2}, {Do::kTick}},
       {},
       0,
       2},
      {"two host changes to one value queue once",
       {{Do::kListenAudio}, {Do::kHost, 6}, {Do::kHost, 6}, {Do::kBlock}},
       {"audio 6.00 2.00"},
       0,
       6},
      {"changes between two drains arrive as one change to the final value",
       {{Do::kListenAudio}, {Do::kHost, 6}, {Do::kHost, -1}, {Do::kHost, 7}, {Do::kBlock}},
       {"audio 7.00 2.00"},
       0,
       7},
      {"each thread's drain takes its own burst, from the value that thread heard last",
       {{Do::kListenMain},
        {Do::kListenAudio},
        {Do::kHost, 6},
        {Do::kBlock},
        {Do::kHost, -1},
        {Do::kHost, 3},
        {Do::kBlock},
        {Do::kTick}},
       {"audio 6.00 2.00", "audio 3.00 6.00", "main 3.00 2.00"},
       0,
       3},
      {"a burst back to the value the thread heard last still arrives, as no move",
       {{Do::kListenAudio}, {Do::kHost, 6}, {Do::kHost, 2}, {Do::kBlock}},
       {"audio 2.00 2.00"},
       0,
       2},
      {"a model write inside a burst: the host's final value still reaches the model",
       {{Do::kListenMain}, {Do::kHost, 6}, {Do::kSet, 3}, {Do::kHost, 2}, {Do::kTick}},
       {"main 2.00 2.00"},
       1,
       2},
      {"after SetValue, the host moving back to the old value is a change from the model's value",
       {{Do::kListenMain}, {Do::kSet, 6}, {Do::kHost, 2}, {Do::kTick}},
       {"main 2.00 6.00"},
       1,
       2},
      {"a host value beyond the range arrives clamped",
       {{Do::kListenAudio}, {Do::kHost, 40}, {Do::kBlock}},
       {"audio 12.0 2.00"},
       0,
       12},
      {"a value that is not a number is ignored",
       {{Do::kListenAudio}, {Do::kHost, kNaN}, {Do::kBlock}},
       {},
       0,
       kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Bench for each case, so no value, queued change or callback carries over from the one
    // before.
    Bench bench;
    for (const Step& step : c.steps) {
      switch (step.what) {
        case Do::kHost:
          bench.host.Automate(kLevel, step.value);
          break;
        case Do::kSet:
          bench.Parameter().SetValue(step.value);
          break;
        case Do::kBlock:
          bench.Block();
          break;
        case Do::kTick:
          bench.Tick();
          break;
        case Do::kListenMain:
          bench.Listen(CallbackThread::Main);
          break;
        case Do::kListenAudio:
          bench.Listen(CallbackThread::Audio);
          break;
      }
    }
    EXPECT_EQ(bench.calls, c.calls);
    EXPECT_EQ(bench.host.Parameter(kLevel).Notifications(), c.notifications);
    // The host's side keeps the NaN it was given although no callback ran, so this case asks the
    // host parameter and not the bridge.
    if (std::isnan(c.hostValue))
      EXPECT_TRUE(std::isnan(bench.host.Parameter(kLevel).Value()));
    else
      EXPECT_FLOAT_EQ(bench.Parameter().GetValue(), c.hostValue);
  }
}

// A host side whose notification also lets another thread change the parameter before the echo
// arrives, as a host automation thread may.
class RacingHostParameter : public test::ScriptedHostParameter {
 public:
  using ScriptedHostParameter::ScriptedHostParameter;
  // Joining the other thread before passing the position on fixes the order: its -5 always lands
  // inside the SetValue call and ahead of the echo. It also means SetValue must not hold a lock
  // that a host change needs while it notifies, or the join would never return.
  void SetNormalisedValueNotifyingHost(float position) override {
    std::thread other([this] { Automate(-5); });
    other.join();
    ScriptedHostParameter::SetNormalisedValueNotifyingHost(position);
  }
};

// Makes every host parameter a RacingHostParameter, which is what allows the static_cast in the
// test below.
struct RacingHost : HostParameterFactory {
  std::unique_ptr<HostParameter> CreateHostParameter(
      const PluginParameterDefinition& definition) override {
    return std::make_unique<RacingHostParameter>(definition);
  }
};

TEST(PluginParameter, OnlyTheCallOnTheSettingThreadIsTheEcho) {
  RacingHost host;
  PluginParameterAdapter adapter({test::MakeParameterDefinition(kLevel, -12, 12, 2)}, host);
  PluginParameter& parameter = *adapter.GetParameter(kLevel);
  std::vector<std::pair<float, float>> calls;
  PluginParameter::HandleList handles;
  parameter.AddCallback(
      handles, [&](float now, float old) { calls.emplace_back(now, old); }, CallbackThread::Main);
  // Starting from 2, the write of 8 notifies the host, which first lets the other thread change
  // the value to -5 and then echoes 8 on this thread.
  parameter.SetValue(8);
  adapter.GetMainQueue().Flush();
  // The other thread's change is queued; the echo of 8 is not, and the mark is gone afterwards.
  EXPECT_EQ(calls, (std::vector<std::pair<float, float>>{{-5.0f, 2.0f}}));
  calls.clear();
  // Comes from the same thread that called SetValue, so a mark left behind would swallow it as an
  // echo. Its old value is 8, the model's last write.
  static_cast<RacingHostParameter&>(parameter.GetHostParameter()).Automate(8.5f);
  adapter.GetMainQueue().Flush();
  EXPECT_EQ(calls, (std::vector<std::pair<float, float>>{{8.5f, 8.0f}}));
}

// Adds and drops callbacks from inside an invocation of the same list, for either thread's list.
class CallbackChanges : public ::testing::TestWithParam<CallbackThread> {};

TEST_P(CallbackChanges, AnAdditionRunsFromTheNextCallAndADroppedOneNoMore) {
  const CallbackThread thread = GetParam();
  Bench bench;
  PluginParameter& parameter = bench.Parameter();
  std::vector<std::string> calls;
  PluginParameter::HandleList handles;
  // Kept apart from handles so that the size check in the first callback counts just the three
  // original registrations.
  PluginParameter::HandleList late;
  bool added = false;
  parameter.AddCallback(
      handles,
      [&](float, float) {
        calls.push_back("first");
        // The first callback runs on each invocation; without the flag it would add another late
        // one every time.
        if (!added) {
          added = true;
          parameter.AddCallback(
              late, [&](float, float) { calls.push_back("late"); }, thread);
        }
        // The third callback's handle dies while this invocation is running.
        if (handles.size() == 3) handles.pop_back();
      },
      thread);
  parameter.AddCallback(
      handles, [&](float, float) { calls.push_back("second"); }, thread);
  parameter.AddCallback(
      handles, [&](float, float) { calls.push_back("third"); }, thread);

  // The callback added during this run waits for the next one, and the third is skipped because
  // its handle was dropped before its turn came.
  parameter.InvokeCallbacks(1, 0, thread);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  calls.clear();
  // An added callback goes to the end of the list, so "late" follows "second".
  parameter.InvokeCallbacks(2, 1, thread);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "late"}));
  EXPECT_EQ(parameter.GetCallbackCount(thread), 3u);
  handles.clear();
  late.clear();
  EXPECT_EQ(parameter.GetCallbackCount(thread), 0u);
  calls.clear();
  parameter.InvokeCallbacks(3, 2, thread);
  EXPECT_TRUE(calls.empty());
}

// Both lists have to follow the same rules, so the whole script runs once for each.
INSTANTIATE_TEST_SUITE_P(BothThreads, CallbackChanges,
                         ::testing::Values(CallbackThread::Main, CallbackThread::Audio));

TEST(PluginParameter, AHandleOutlivingItsAdapterIsHarmless) {
  PluginParameter::HandleList handles;
  {
    Bench bench;
    bench.Parameter().AddCallback(
        handles, [](float, float) {}, CallbackThread::Audio);
  }
  // The parameter and its adapter are already destroyed here, so releasing the handle must not
  // reach into them. No value is compared; the test passes if this returns normally.
  handles.clear();
}

TEST(PluginParameterAdapter, FindsParametersByExactIdAndLogsUnknownOnes) {
  test::ScriptedParameterHost host;
  PluginParameterAdapter adapter(
      {test::MakeParameterDefinition(MakePadLevelParameterId(31), -12, 12),
       test::MakeParameterDefinition(parameter_id::kPlaySourceSong, 0, 1, 0, 1)},
      host);
  // Starts after the adapter is built, so the lines it holds come from the lookups.
  test::LogCapture log;
  EXPECT_NE(adapter.GetParameter("PAD_31_LEVEL"), nullptr);
  EXPECT_NE(adapter.GetParameter("PLAY_SOURCE_SONG"), nullptr);
  EXPECT_TRUE(log.Lines().empty());
  // Near misses: one pad past the defined one, the wrong case and a trailing space must not match.
  for (const char* unknown : {"PAD_32_LEVEL", "play_source_song", "PLAY_SOURCE_SONG ", ""}) {
    SCOPED_TRACE(unknown);
    // Clearing each time lets the comparison below demand exactly one error line per failed
    // lookup.
    log.Clear();
    EXPECT_EQ(adapter.GetParameter(unknown), nullptr);
    EXPECT_EQ(log.Texts(google::GLOG_ERROR, "Plugin"),
              std::vector<std::string>{std::string("Parameter not found: ") + unknown});
  }
}

TEST(PluginParameterAdapter, OwnsTwoQueuesOf1024SlotsAndKeepsTheFirstOfARepeatedId) {
  test::ScriptedParameterHost host;
  PluginParameterAdapter adapter(
      {test::MakeParameterDefinition("A", 0, 1, 0.25f),
       test::MakeParameterDefinition("A", 0, 10, 5), test::MakeParameterDefinition("B", 0, 1)},
      host);
  EXPECT_EQ(adapter.GetMainQueue().GetName(), "PluginParameterAdapter.Main");
  EXPECT_EQ(adapter.GetAudioQueue().GetName(), "PluginParameterAdapter.Audio");
  EXPECT_EQ(adapter.GetMainQueue().GetCapacity(), 1024u);
  EXPECT_EQ(adapter.GetAudioQueue().GetCapacity(), 1024u);
  // The host sees every definition; the bridge of "A" is the first one's.
  EXPECT_EQ(adapter.GetHostParameters().size(), 3u);
  // The repeated "A" would give an end of 10 and a value of 5, so these two checks tell the
  // definitions apart.
  EXPECT_EQ(adapter.GetParameter("A")->GetRange().end, 1.0f);
  EXPECT_FLOAT_EQ(adapter.GetParameter("A")->GetValue(), 0.25f);
}

TEST(PluginParameterAdapter, AFloodBetweenDrainsTakesOneSlotPerQueueAndEndsOnTheFinalValue) {
  Bench bench;
  bench.Listen(CallbackThread::Audio);
  bench.Listen(CallbackThread::Main);
  // Nearly three times as many changes as a queue has slots, each different from the one before so
  // that none is skipped as a repeat. The last index, 2999, is odd, so the flood ends on -5.
  for (int i = 0; i < 3000; ++i) bench.host.Automate(kLevel, (i % 2 == 0) ? 5.0f : -5.0f);
  EXPECT_EQ(bench.adapter.GetAudioQueue().GetCapacity(), 1024u);
  EXPECT_EQ(bench.adapter.GetMainQueue().GetCapacity(), 1024u);
  bench.Block();
  bench.Tick();
  // One call per thread for the whole flood, with the value from before it, 2, as the old one.
  EXPECT_EQ(bench.calls, (std::vector<std::string>{"audio -5.0 2.00", "main -5.0 2.00"}));
  // Drained: the next change is queued again.
  bench.host.Automate(kLevel, 4);
  bench.Block();
  // Only Audio was drained after this change, so its call is the last in the record, and its old
  // value is where the flood ended.
  EXPECT_EQ(bench.calls.back(), "audio 4.00 -5.0");
}

TEST(PluginParameter, ARangeChangeAsksTheHostToRefreshItsDisplay) {
  Bench bench;
  // One request must reach the host's side as exactly one refresh.
  bench.Parameter().RequestHostDisplayRefresh();
  EXPECT_EQ(bench.host.Parameter(kLevel).DisplayRefreshes(), 1);
}

}  // namespace
}  // namespace corvane::quillfin
