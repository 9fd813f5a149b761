// The host transport's block step on a real audio thread, with the tempo, play state and position
// changing every block, while a real message thread adds and removes listeners (so that some
// introductions are put off) and runs the timer: the audio thread allocates, frees and locks
// nothing and never waits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "corvane/engine/host_transport.h"
#include "corvane/model/host.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"
#include "support/scripted_play_head.h"

namespace corvane::quillfin::engine {
namespace {

class CountingListener : public HostTransport::Audio::Listener {
 public:
  void OnTempoChanged(double) override { calls.fetch_add(1, std::memory_order_relaxed); }
  void OnPositionChanged(std::int64_t) override { calls.fetch_add(1, std::memory_order_relaxed); }
  void OnPlayStateChanged(bool) override { calls.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<int> calls{0};
};

TEST(HostTransportRealtime, BlockStepNeitherAllocatesNorLocksWhileListenersComeAndGo) {
  model::Host host;
  HostTransport transport(host);
  std::vector<CountingListener> listeners(3);
  transport.AddListener(&listeners[0]);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  test::RealtimeCounts counts;

  std::thread audio([&] {
    test::ScriptedPlayHead head;
    test::RealtimeScope scope;
    for (int block = 0; !stop.load() || block < 20000; ++block) {
      head.bpm = 90.0 + block % 5;
      head.playing = block % 4 != 3;
      transport.ProcessBlock(head);
      head.Advance(64);
      blocks.store(block + 1);
    }
    counts = scope.Counted();
  });
  for (int round = 0; round < 3000; ++round) {
    CountingListener& listener = listeners[1 + static_cast<std::size_t>(round) % 2];
    transport.AddListener(&listener);
    std::this_thread::yield();
    transport.RemoveListener(&listener);
    transport.GetMain().OnTimer();
  }
  stop.store(true);
  audio.join();

  EXPECT_GE(blocks.load(), 20000);
  EXPECT_TRUE(test::IsRealtimeSafe(counts));
  EXPECT_GT(listeners[0].calls.load(), 20000);
}

}  // namespace
}  // namespace corvane::quillfin::engine
