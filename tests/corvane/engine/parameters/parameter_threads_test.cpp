// The host-parameter bridge on real threads (run under ThreadSanitizer too): host changes from
// several threads at once lose no final value and keep every callback's (new, old) chain, and an
// unpaced flood never grows the queues; audio callbacks added and dropped by the message thread
// while the audio thread calls them are never called once their handle is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "corvane/engine/plugin_parameter.h"
#include "support/scripted_parameter_host.h"

namespace corvane::quillfin {
namespace {

using CallbackThread = PluginParameter::CallbackThread;
using Clock = std::chrono::steady_clock;

constexpr int kParameters = 4;
constexpr float kInitial = 1.0f;

std::string IdOf(int index) { return MakePadLevelParameterId(index); }

// What one thread's callbacks of one parameter heard: the chain breaks when a callback's old
// value is not the previous callback's new one.
struct Chain {
  float last = kInitial;
  int calls = 0;
  int breaks = 0;
  void Hear(float now, float old) {
    if (old != last) ++breaks;
    last = now;
    ++calls;
  }
};

// An adapter of parameters ranged -12..12 from kInitial, each with a callback on both threads
// that feeds that thread's chain of the parameter.
struct ChainedAdapter {
  explicit ChainedAdapter(const std::vector<std::string>& ids)
      : adapter(Definitions(ids), host), audio(ids.size()), main(ids.size()) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      PluginParameter& parameter = *adapter.GetParameter(ids[i]);
      parameter.AddCallback(
          handles, [this, i](float now, float old) { audio[i].Hear(now, old); },
          CallbackThread::Audio);
      parameter.AddCallback(
          handles, [this, i](float now, float old) { main[i].Hear(now, old); },
          CallbackThread::Main);
      sides.push_back(&host.Parameter(ids[i]));
    }
  }
  static PluginParameterDefinitions Definitions(const std::vector<std::string>& ids) {
    PluginParameterDefinitions definitions;
    for (const std::string& id : ids)
      definitions.push_back(test::MakeParameterDefinition(id, -12, 12, kInitial));
    return definitions;
  }

  // The message thread's part while the others run: a drain of ".Main" every millisecond.
  void DrainMainFor(std::chrono::milliseconds length) {
    const auto end = Clock::now() + length;
    while (Clock::now() < end) {
      adapter.GetMainQueue().Flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  test::ScriptedParameterHost host;
  PluginParameterAdapter adapter;
  std::vector<Chain> audio;
  std::vector<Chain> main;
  std::vector<test::ScriptedHostParameter*> sides;
  PluginParameter::HandleList handles;
};

std::vector<std::string> Ids(int count, std::string (*id)(int)) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) ids.push_back(id(i));
  return ids;
}

TEST(ParameterThreads, ConcurrentHostChangesKeepEveryChainAndTheFinalValues) {
  ChainedAdapter chained(Ids(kParameters, IdOf));
  test::ScriptedParameterHost& host = chained.host;
  PluginParameterAdapter& adapter = chained.adapter;
  std::vector<Chain>& audio = chained.audio;
  std::vector<Chain>& main = chained.main;

  std::atomic<bool> stop{false};
  const auto automate = [&](unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> parameter(0, kParameters - 1);
    std::uniform_int_distribution<int> value(-12, 12);
    while (!stop.load()) host.Automate(IdOf(parameter(random)), static_cast<float>(value(random)));
  };
  // Two host automation threads; the audio thread changes parameters and drains its queue; the
  // message thread drains its own.
  std::thread first(automate, 1u);
  std::thread second(automate, 2u);
  std::thread audioThread([&] {
    std::mt19937 random(3);
    while (!stop.load()) {
      host.Automate(IdOf(random() % kParameters), static_cast<float>(random() % 25) - 12);
      adapter.GetAudioQueue().Flush();
    }
  });
  chained.DrainMainFor(std::chrono::milliseconds(400));
  stop.store(true);
  first.join();
  second.join();
  audioThread.join();

  // One final change per parameter, to a value no thread used.
  for (int i = 0; i < kParameters; ++i) host.Automate(IdOf(i), 0.5f + i);
  adapter.GetAudioQueue().Flush();
  adapter.GetMainQueue().Flush();
  for (int i = 0; i < kParameters; ++i) {
    SCOPED_TRACE(IdOf(i));
    EXPECT_GT(audio[i].calls, 10);
    EXPECT_EQ(audio[i].breaks, 0);
    EXPECT_EQ(main[i].breaks, 0);
    EXPECT_EQ(audio[i].last, 0.5f + i);
    EXPECT_EQ(main[i].last, 0.5f + i);
    // Each thread's drains gather the changes between them into one, so the threads' call counts
    // differ; the Main one heard changes all along too.
    EXPECT_GT(main[i].calls, 0);
  }
}

// All of a plug-in's 242 parameters, several of them flooded from two host threads that never
// pause, while the audio thread also changes them before each of its drains and the message thread
// drains every millisecond; then one final value each.
TEST(ParameterThreads, AnUnpacedFloodNeverGrowsTheQueuesAndEndsOnTheFinalValues) {
  constexpr int kAll = 242;
  const auto id = [](int index) { return "PARAMETER_" + std::to_string(index); };
  for (const int flooded : {1, 16}) {
    SCOPED_TRACE(std::to_string(flooded) + " flooded");
    ChainedAdapter chained(Ids(kAll, id));
    PluginParameterAdapter& adapter = chained.adapter;
    std::vector<Chain>& audio = chained.audio;
    std::vector<Chain>& main = chained.main;
    std::vector<test::ScriptedHostParameter*>& sides = chained.sides;

    std::atomic<bool> stop{false};
    std::atomic<long> changes{0};
    const auto flood = [&](unsigned seed) {
      std::mt19937 random(seed);
      long made = 0;
      while (!stop.load()) {
        sides[random() % flooded]->Automate(static_cast<float>(random() % 2401) / 100.0f - 12);
        ++made;
      }
      changes.fetch_add(made);
    };
    std::thread first(flood, 1u);
    std::thread second(flood, 2u);
    std::atomic<int> blocks{0};
    std::thread audioThread([&] {
      std::mt19937 random(3);
      while (!stop.load()) {
        sides[random() % flooded]->Automate(static_cast<float>(random() % 25) - 12);
        adapter.GetAudioQueue().Flush();
        blocks.fetch_add(1);
      }
    });
    chained.DrainMainFor(std::chrono::milliseconds(400));
    stop.store(true);
    first.join();
    second.join();
    audioThread.join();
    // Far more changes than the rings hold, and the rings kept their size.
    EXPECT_GT(changes.load(), 4 * 1024);
    EXPECT_GT(blocks.load(), 10);
    EXPECT_EQ(adapter.GetAudioQueue().GetCapacity(), 1024u);
    EXPECT_EQ(adapter.GetMainQueue().GetCapacity(), 1024u);

    // One final value each, to a value no thread used: one block and one tick carry it.
    for (int i = 0; i < flooded; ++i) sides[i]->Automate(0.125f + i * 0.25f);
    adapter.GetAudioQueue().Flush();
    adapter.GetMainQueue().Flush();
    for (int i = 0; i < flooded; ++i) {
      SCOPED_TRACE(id(i));
      EXPECT_FLOAT_EQ(sides[i]->Value(), 0.125f + i * 0.25f);
      EXPECT_EQ(audio[i].last, sides[i]->Value());
      EXPECT_EQ(main[i].last, sides[i]->Value());
      EXPECT_EQ(audio[i].breaks, 0);
      EXPECT_EQ(main[i].breaks, 0);
    }
    // The others heard nothing.
    for (int i = flooded; i < kAll; ++i) EXPECT_EQ(audio[i].calls + main[i].calls, 0) << id(i);
  }
}

// A registration's own record: the callback checks that it is not called once its handle is gone.
struct Registration {
  std::atomic<bool> dropped{false};
  std::atomic<int> callsAfterDrop{0};
};

TEST(ParameterThreads, AudioCallbacksAddedAndDroppedWhileTheAudioThreadCallsThem) {
  test::ScriptedParameterHost host;
  PluginParameterAdapter adapter({test::MakeParameterDefinition("PAD_0_REVERSE", 0, 1, 0, 1)},
                                 host);
  PluginParameter& parameter = *adapter.GetParameter("PAD_0_REVERSE");
  std::atomic<long> calls{0};
  PluginParameter::HandleList steady;
  parameter.AddCallback(
      steady, [&](float, float) { calls.fetch_add(1); }, CallbackThread::Audio);

  std::atomic<bool> stop{false};
  std::thread audioThread([&] {
    float value = 0;
    while (!stop.load()) {
      value = 1 - value;
      parameter.InvokeCallbacks(value, 1 - value, CallbackThread::Audio);
    }
  });
  // The rounds start once the audio thread is calling.
  while (calls.load() == 0) std::this_thread::yield();
  const long callsBefore = calls.load();
  int breaches = 0;
  // At least 2000 rounds, and on until the audio thread has called meanwhile (a loaded machine
  // may keep it off the processor for a while).
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (int round = 0;
       round < 2000 || (calls.load() < callsBefore + 1000 && Clock::now() < deadline); ++round) {
    auto registration = std::make_unique<Registration>();
    Registration* record = registration.get();
    PluginParameter::HandleList handles;
    parameter.AddCallback(
        handles,
        [record](float, float) {
          if (record->dropped.load()) record->callsAfterDrop.fetch_add(1);
        },
        CallbackThread::Audio);
    if (round % 3 == 0) std::this_thread::yield();
    handles.clear();
    record->dropped.store(true);
    breaches += record->callsAfterDrop.load();
    // Freed at once: a call still running after the drop would read freed memory.
    registration.reset();
  }
  stop.store(true);
  audioThread.join();
  EXPECT_EQ(breaches, 0);
  EXPECT_GT(calls.load(), callsBefore);
  EXPECT_EQ(parameter.GetCallbackCount(CallbackThread::Audio), 1u);
}

}  // namespace
}  // namespace corvane::quillfin
