// The host transport: what its listeners hear from a scripted host, what the "host" group shows
// and when, and how listeners come and go while blocks run.
#include "corvane/engine/host_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "corvane/model/host.h"
#include "support/log_capture.h"
#include "support/scripted_play_head.h"

namespace corvane::quillfin::engine {
namespace {

using test::ScriptedPlayHead;

constexpr int kBlock = 512;

// Every call a listener receives, in order: "tempo 120", "play 1", "position 512".
class RecordingListener : public HostTransport::Audio::Listener {
 public:
  void OnTempoChanged(double bpm) override { calls.push_back("tempo " + Number(bpm)); }
  void OnPositionChanged(std::int64_t samples) override {
    calls.push_back("position " + std::to_string(samples));
  }
  void OnPlayStateChanged(bool playing) override {
    calls.push_back(std::string("play ") + (playing ? "1" : "0"));
  }
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    taken.swap(calls);
    return taken;
  }
  int Count(const std::string& prefix) const {
    int count = 0;
    for (const std::string& call : calls) count += call.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }

  std::vector<std::string> calls;

 private:
  static std::string Number(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
  }
};

// Counts the writes to the "host" group's values (their registration call not counted).
struct HostWrites {
  explicit HostWrites(model::Host& host) {
    host.hostBpm.AddCallback(
        handles, [this](const double& bpm) { bpms.push_back(bpm); }, &observer);
    host.hostPlayState.AddCallback(
        handles, [this](const bool& playing) { states.push_back(playing); }, &observer);
    host.hostPlayheadPosition.AddCallback(
        handles, [this](const double& seconds) { positions.push_back(seconds); }, &observer);
    bpms.clear();
    states.clear();
    positions.clear();
  }
  data::CallerID observer;
  data::DataValue<double>::Handles handles;
  std::vector<double> bpms;
  std::vector<bool> states;
  std::vector<double> positions;
};

class HostTransportTest : public testing::Test {
 protected:
  // One block: the shell's transport step, then the play head moves on by the block.
  void Block() {
    transport.ProcessBlock(head);
    head.Advance(kBlock);
  }
  void Blocks(int count) {
    for (int i = 0; i < count; ++i) Block();
  }

  model::Host host;
  HostTransport transport{host};
  ScriptedPlayHead head;
  RecordingListener listener;
};

TEST_F(HostTransportTest, ScriptedHostGivesOneReportPerChangeAndPositionsOnlyWhilePlaying) {
  HostWrites writes(host);
  head.samples = 4800;  // the locator, away from the start
  transport.AddListener(&listener);
  Block();  // introduces the listener (nothing yet: tempo 0, stopped), then reads 120, stopped
  EXPECT_EQ(listener.Take(), (std::vector<std::string>{"tempo 120"}));
  Blocks(2);
  EXPECT_TRUE(listener.Take().empty());

  head.playing = true;
  Blocks(100);
  std::vector<std::string> calls = listener.Take();
  ASSERT_EQ(calls.size(), 101u);
  EXPECT_EQ(calls[0], "play 1");
  EXPECT_EQ(calls[1], "position 4800");
  EXPECT_EQ(calls[100], "position " + std::to_string(4800 + 99 * kBlock));

  head.bpm = 128.0;
  Blocks(3);
  calls = listener.Take();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], "tempo 128");
  const std::int64_t stopAt = *head.samples;

  head.playing = false;
  Block();  // the stopping block still reports where it stopped
  EXPECT_EQ(listener.Take(),
            (std::vector<std::string>{"play 0", "position " + std::to_string(stopAt)}));
  const double stoppedSeconds = transport.GetPlayheadSeconds();
  EXPECT_DOUBLE_EQ(stoppedSeconds, static_cast<double>(stopAt) / head.sampleRate);

  head.samples = 96000;  // the locator moved while stopped
  Blocks(5);
  EXPECT_TRUE(listener.Take().empty());
  EXPECT_EQ(transport.GetPlayheadSeconds(), stoppedSeconds);

  head.bpm = 90.0;
  head.playing = true;
  Block();
  EXPECT_EQ(listener.Take(), (std::vector<std::string>{"tempo 90", "play 1", "position 96000"}));

  // Nothing reached the model between timer ticks; one tick carries every change in order.
  EXPECT_TRUE(writes.bpms.empty());
  EXPECT_TRUE(writes.states.empty());
  EXPECT_TRUE(writes.positions.empty());
  transport.GetMain().OnTimer();
  EXPECT_EQ(writes.bpms, (std::vector<double>{120.0, 128.0, 90.0}));
  EXPECT_EQ(writes.states, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(writes.positions, (std::vector<double>{2.0}));
  EXPECT_EQ(host.hostBpm.Get(), 90.0);
  EXPECT_TRUE(host.hostPlayState.Get());

  transport.GetMain().OnTimer();  // nothing changed since
  EXPECT_EQ(writes.bpms.size(), 3u);
  EXPECT_EQ(writes.positions.size(), 1u);
}

TEST_F(HostTransportTest, HostGroupFollowsThePlayheadInTimerSteps) {
  HostWrites writes(host);
  head.playing = true;
  // A timer tick every 4 blocks: the playhead value steps by four blocks, never by one.
  for (int tick = 0; tick < 5; ++tick) {
    Blocks(4);
    transport.GetMain().OnTimer();
  }
  ASSERT_EQ(writes.positions.size(), 5u);
  for (std::size_t i = 0; i < writes.positions.size(); ++i)
    EXPECT_DOUBLE_EQ(writes.positions[i], (4.0 * static_cast<double>(i) + 3.0) * kBlock / 48000.0);
  EXPECT_EQ(writes.bpms, (std::vector<double>{120.0}));
  EXPECT_EQ(writes.states, (std::vector<bool>{true}));
}

TEST_F(HostTransportTest, WhatThePlayHeadLeavesOutOrCannotBeFollowedIsNotReported) {
  struct Case {
    const char* name;
    bool answers;
    std::optional<double> bpm;
    std::optional<std::int64_t> samples;
    std::vector<std::string> heard;
    double playheadSeconds;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"no answer", false, 100.0, 4800, {}, 0.0},
      {"no tempo", true, std::nullopt, 4800, {"play 1", "position 4800"}, 0.1},
      {"no position", true, 100.0, std::nullopt, {"tempo 100", "play 1"}, 0.0},
      {"tempo not a number", true, nan, 4800, {"play 1", "position 4800"}, 0.1},
      {"infinite tempo", true, inf, 4800, {"play 1", "position 4800"}, 0.1},
      {"zero tempo", true, 0.0, 4800, {"play 1", "position 4800"}, 0.1},
      {"negative tempo", true, -120.0, 4800, {"play 1", "position 4800"}, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Host caseHost;
    HostTransport caseTransport(caseHost);
    RecordingListener heard;
    caseTransport.AddListener(&heard);
    ScriptedPlayHead caseHead;
    caseHead.answers = c.answers;
    caseHead.bpm = c.bpm;
    caseHead.samples = c.samples;
    caseHead.playing = true;
    caseTransport.ProcessBlock(caseHead);
    EXPECT_EQ(heard.calls, c.heard);
    EXPECT_DOUBLE_EQ(caseTransport.GetPlayheadSeconds(), c.playheadSeconds);
    caseTransport.GetMain().OnTimer();
    // The model's tempo keeps its default unless a good tempo came.
    EXPECT_EQ(caseHost.hostBpm.Get(), heard.Count("tempo") == 1 ? *c.bpm : 120.0);
    caseTransport.RemoveListener(&heard);
  }

  // A bad tempo after a good one leaves the good one in force.
  transport.AddListener(&listener);
  head.bpm = 130.0;
  Block();
  head.bpm = std::numeric_limits<double>::quiet_NaN();
  Block();
  head.bpm = 130.0;
  Block();
  EXPECT_EQ(listener.Take(), (std::vector<std::string>{"tempo 130"}));
}

TEST_F(HostTransportTest, NewListenerHearsTheCurrentStateBeforeTheNextUpdate) {
  head.bpm = 128.0;
  head.playing = true;
  Blocks(10);
  transport.AddListener(&listener);
  EXPECT_TRUE(listener.calls.empty());  // nothing on the message thread
  head.bpm = 129.0;
  Block();
  EXPECT_EQ(listener.Take(), (std::vector<std::string>{
                                 "tempo 128", "play 1", "position " + std::to_string(9 * kBlock),
                                 "tempo 129", "position " + std::to_string(10 * kBlock)}));
}

TEST_F(HostTransportTest, ListenerAddedBeforeAnyBlockIsIntroducedToNothing) {
  head.answers = false;
  transport.AddListener(&listener);
  Block();
  EXPECT_TRUE(listener.calls.empty());
  EXPECT_EQ(transport.GetAudio().GetPendingCount(), 0u);
}

TEST_F(HostTransportTest, HeldListenerListSkipsTheBlockAndDefersTheIntroduction) {
  head.bpm = 128.0;
  head.playing = true;
  Blocks(2);
  transport.AddListener(&listener);
  head.bpm = 140.0;
  {
    HostTransport::ListenerLock held(transport);
    Block();  // the message thread has the list: nothing is read, the introduction waits
  }
  EXPECT_TRUE(listener.calls.empty());
  EXPECT_EQ(transport.GetAudio().GetPendingCount(), 1u);
  EXPECT_EQ(transport.GetAudio().GetBpm(), 128.0);

  Block();  // the update reports the new tempo first, then the deferred introduction runs
  EXPECT_EQ(listener.Take(), (std::vector<std::string>{
                                 "tempo 140", "position " + std::to_string(3 * kBlock), "tempo 140",
                                 "play 1", "position " + std::to_string(3 * kBlock)}));
  EXPECT_EQ(transport.GetAudio().GetPendingCount(), 0u);
}

TEST_F(HostTransportTest, ListenerRemovedBeforeItsIntroductionIsNeverCalled) {
  head.playing = true;
  Block();
  transport.AddListener(&listener);
  transport.RemoveListener(&listener);
  Blocks(3);
  EXPECT_TRUE(listener.calls.empty());
  EXPECT_EQ(transport.GetListenerCount(), 0u);
}

TEST_F(HostTransportTest, AddingTwiceOrRemovingAStrangerIsLoggedAndIgnored) {
  test::LogCapture log;
  RecordingListener other;
  transport.AddListener(&listener);
  transport.AddListener(&listener);
  transport.RemoveListener(&other);
  EXPECT_TRUE(log.Contains(google::GLOG_WARNING, "[Engine] Same listener can be added only once."));
  EXPECT_TRUE(
      log.Contains(google::GLOG_WARNING, "[Engine] Listener must be added before removal."));
  EXPECT_EQ(log.Count(google::GLOG_WARNING, "Engine"), 2);
  EXPECT_EQ(transport.GetListenerCount(), 1u);

  // One registration, one introduction, one call per change.
  head.playing = true;
  Block();
  EXPECT_EQ(listener.Count("tempo"), 1);
  EXPECT_EQ(listener.Count("play"), 1);
}

TEST_F(HostTransportTest, ListenersComeAndGoWhileARealAudioThreadRunsBlocks) {
  // The audio thread changes tempo and play state every block; the message thread adds and
  // removes listeners meanwhile. A removed listener is never called after RemoveListener returns.
  class GuardedListener : public HostTransport::Audio::Listener {
   public:
    void OnTempoChanged(double) override { Check(); }
    void OnPlayStateChanged(bool) override { Check(); }
    void OnPositionChanged(std::int64_t) override { Check(); }
    void Check() {
      calls.fetch_add(1);
      if (!registered.load()) lateCalls.fetch_add(1);
    }
    std::atomic<bool> registered{false};
    std::atomic<int> calls{0};
    std::atomic<int> lateCalls{0};
  };
  std::vector<GuardedListener> listeners(4);
  GuardedListener staying;  // registered throughout: it hears every block's changes
  staying.registered.store(true);
  transport.AddListener(&staying);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    ScriptedPlayHead audioHead;
    for (int block = 0; !stop.load() || block < 1000; ++block) {
      audioHead.bpm = 100.0 + block % 7;
      audioHead.playing = block % 3 != 0;
      transport.ProcessBlock(audioHead);
      audioHead.Advance(kBlock);
    }
  });
  for (int round = 0; round < 2000; ++round) {
    GuardedListener& l = listeners[static_cast<std::size_t>(round) % listeners.size()];
    l.registered.store(true);
    transport.AddListener(&l);
    std::this_thread::yield();
    transport.RemoveListener(&l);
    l.registered.store(false);
    if (round % 50 == 0) transport.GetMain().OnTimer();
  }
  stop.store(true);
  audio.join();
  for (GuardedListener& l : listeners) EXPECT_EQ(l.lateCalls.load(), 0);
  EXPECT_GT(staying.calls.load(), 0);
}

}  // namespace
}  // namespace corvane::quillfin::engine
