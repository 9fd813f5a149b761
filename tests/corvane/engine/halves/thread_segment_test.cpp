// The engine's queues, and the halves that receive work through them: commands pushed between two
// blocks run before the next block renders, in push order, on real threads.
#include "corvane/engine/thread_segment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "corvane/engine/engine_queues.h"

namespace corvane::quillfin::engine {
namespace {

TEST(EngineQueues, EachQueueHasItsNameSlotsAndDrainingThread) {
  struct Row {
    const char* name;
    std::uint64_t slots;
    DrainingThread drainedBy;
  };
  const Row rows[] = {
      {"AudioEngine.Audio", 256, DrainingThread::kAudio},
      {"HostTransport.Audio", 256, DrainingThread::kAudio},
      {"HostTransport.Main", 256, DrainingThread::kMessage},
      {"SamplerController.Audio", 1024, DrainingThread::kAudio},
      {"SamplerController.Main", 256, DrainingThread::kMessage},
      {"MetronomeController.Audio", 256, DrainingThread::kAudio},
      {"MetronomeController.Main", 256, DrainingThread::kMessage},
  };
  ASSERT_EQ(kEngineQueues.size(), std::size(rows));
  for (std::size_t i = 0; i < kEngineQueues.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(std::string(kEngineQueues[i].name), rows[i].name);
    EXPECT_EQ(kEngineQueues[i].slots, rows[i].slots);
    EXPECT_EQ(kEngineQueues[i].drainedBy, rows[i].drainedBy);
    // The name ends with the thread that drains it.
    const std::string name = rows[i].name;
    const std::string suffix = rows[i].drainedBy == DrainingThread::kAudio ? ".Audio" : ".Main";
    EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix);
    const ThreadSegment segment(kEngineQueues[i]);
    EXPECT_EQ(segment.GetQueue().GetName(), name);
    EXPECT_EQ(segment.GetQueue().GetCapacity(), rows[i].slots);
  }
}

// An audio half that renders a block of its running count of commands: a block records which
// commands had run when its first frame was made.
class CountingAudio : public ThreadSegment {
 public:
  CountingAudio() : ThreadSegment(kSamplerControllerAudioQueue) {}
  void Apply(int value) { applied.push_back(value); }
  void Process() {
    Flush();
    blocks.push_back(applied.size());
  }
  std::vector<int> applied;
  std::vector<std::size_t> blocks;
};

TEST(ThreadSegment, CommandsPushedBetweenBlocksRunBeforeTheNextBlockInPushOrder) {
  CountingAudio audio;
  std::atomic<int> blocksDone{0};
  std::atomic<int> pushedRounds{0};
  constexpr int kRounds = 200;
  constexpr int kPerRound = 1500;  // beyond the ring: the message thread makes it grow
  std::thread audioThread([&] {
    for (int round = 0; round < kRounds; ++round) {
      while (pushedRounds.load() <= round) std::this_thread::yield();
      audio.Process();
      blocksDone.store(round + 1);
    }
  });
  int next = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int k = 0; k < kPerRound; ++k) audio.Push(&CountingAudio::Apply, &audio, next++);
    pushedRounds.store(round + 1);
    while (blocksDone.load() <= round) std::this_thread::yield();
  }
  audioThread.join();
  ASSERT_EQ(audio.applied.size(), std::size_t{kRounds} * kPerRound);
  for (int i = 0; i < next; ++i) ASSERT_EQ(audio.applied[i], i);
  for (int round = 0; round < kRounds; ++round)
    EXPECT_EQ(audio.blocks[round], std::size_t(round + 1) * kPerRound) << round;
}

}  // namespace
}  // namespace corvane::quillfin::engine
