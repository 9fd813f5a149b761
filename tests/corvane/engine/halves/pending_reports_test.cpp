// The audio halves' reports: straight into the ".Main" queue while it has room, and waiting in
// their slots (latest value kept, first posted first sent) while it is full; the queue never grows.
// A latest-value slot stands in the queue once and delivers its newest value, also against a real
// message thread.
#include "corvane/engine/pending_reports.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "corvane/engine/engine_queues.h"
#include "corvane/engine/thread_segment.h"
#include "corvane/log/realtime_log.h"
#include "support/log_capture.h"

namespace corvane::quillfin::engine {
namespace {

// A message half that records what reaches it.
struct Recorder {
  void LastNote(int note, bool on) {
    calls.push_back("note " + std::to_string(note) + (on ? " on" : " off"));
  }
  void Level(double value) { calls.push_back("level " + std::to_string(value)); }
  void EmptyPad(int pad, double playhead, bool on) {
    calls.push_back("empty pad " + std::to_string(pad) + " at " + std::to_string(playhead) +
                    (on ? " on" : " off"));
  }
  std::vector<std::string> calls;
};

class PendingReports : public testing::Test {
 protected:
  PendingReports() {
    for (int pad = 0; pad < 32; ++pad) emptyPads[pad] = &table.Add(&Recorder::EmptyPad, &recorder);
  }

  std::vector<std::string> Drain() {
    recorder.calls.clear();
    main.Flush();
    return recorder.calls;
  }

  ThreadSegment main{kSamplerControllerMainQueue};
  Recorder recorder;
  PendingReportTable table{main.GetQueue(), 40};
  PendingReport<Recorder, int, bool>& lastNote = table.Add(&Recorder::LastNote, &recorder);
  LatestValueReport<Recorder, double>& level = table.AddLatest(&Recorder::Level, &recorder);
  std::array<PendingReport<Recorder, int, double, bool>*, 32> emptyPads{};
};

TEST_F(PendingReports, ALatestValueStandsInTheQueueOnceWhileNotesGoOutEach) {
  // Blocks of a flood: the level moves in each, notes come and go; no drain in between.
  for (int block = 0; block < 50; ++block) {
    table.Post(level, block * 0.5);
    table.Post(lastNote, block, true);
    table.Post(level, block * 0.5 + 0.25);
    table.Post(lastNote, block, false);
    table.EndBlock();
  }
  EXPECT_EQ(table.GetTotalDeferredCount(), 0u);
  std::vector<std::string> expected = {"level " + std::to_string(49 * 0.5 + 0.25)};
  for (int block = 0; block < 50; ++block) {
    expected.push_back("note " + std::to_string(block) + " on");
    expected.push_back("note " + std::to_string(block) + " off");
  }
  EXPECT_EQ(Drain(), expected);
  // Once run, the next post is queued again, and a value delivered once is not delivered twice.
  table.Post(level, 7.0);
  table.EndBlock();
  EXPECT_EQ(Drain(), (std::vector<std::string>{"level " + std::to_string(7.0)}));
  table.EndBlock();
  EXPECT_TRUE(Drain().empty());
}

TEST_F(PendingReports, ALatestValueWaitsInItsSlotWhileTheQueueIsFullAndThenGoesOutOnce) {
  for (int i = 0; i < 300; ++i) table.Post(lastNote, i % 128, true);
  table.Post(level, 1.0);
  table.Post(level, 2.0);
  EXPECT_EQ(table.GetWaitingCount(), 2u);
  main.Flush();
  recorder.calls.clear();
  table.Post(level, 3.0);
  table.EndBlock();
  EXPECT_EQ(Drain(), (std::vector<std::string>{"note 43 on", "level " + std::to_string(3.0)}));
}

// A real audio thread posts the level in a flood (with a note now and then) while the message
// thread drains; at the end one final value: the next drain runs it. The values arrive in the
// order posted and the queue never grows.
TEST(PendingReportThreads, AFloodedLatestValueEndsOnTheFinalValueAfterOneDrain) {
  struct Sink {
    void Level(double value) {
      if (value < last) ++backwards;
      last = value;
      ++runs;
    }
    void Note(int) { ++notes; }
    double last = -1.0;
    int backwards = 0;
    int runs = 0;
    int notes = 0;
  } sink;
  ThreadSegment main(kSamplerControllerMainQueue);
  PendingReportTable table(main.GetQueue(), 2);
  auto& level = table.AddLatest(&Sink::Level, &sink);
  auto& note = table.Add(&Sink::Note, &sink);
  std::atomic<bool> stop{false};
  std::atomic<long> posts{0};
  std::thread audio([&] {
    long i = 0;
    while (!stop.load()) {
      table.Post(level, static_cast<double>(i));
      if (i % 64 == 0) table.Post(note, static_cast<int>(i));
      if (i % 16 == 0) table.EndBlock();
      ++i;
    }
    table.EndBlock();
    posts.store(i);
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) {
    main.Flush();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  stop.store(true);
  audio.join();
  main.Flush();
  EXPECT_GT(posts.load(), 10000);
  EXPECT_EQ(main.GetQueue().GetCapacity(), kSamplerControllerMainQueue.slots);
  // The values only ever rose, and the last one arrived.
  EXPECT_EQ(sink.backwards, 0);
  EXPECT_EQ(sink.last, static_cast<double>(posts.load() - 1));
  EXPECT_GT(sink.runs, 1);
  EXPECT_GT(sink.notes, 0);
  // Then the final value: one post, one drain.
  table.Post(level, 1e9);
  table.EndBlock();
  main.Flush();
  EXPECT_EQ(sink.last, 1e9);
}

TEST_F(PendingReports, WithRoomEveryReportGoesStraightOutInPostOrder) {
  table.Post(lastNote, 40, true);
  table.Post(*emptyPads[4], 4, 1.5, true);
  table.Post(lastNote, 40, false);
  table.EndBlock();
  EXPECT_EQ(Drain(),
            (std::vector<std::string>{"note 40 on", "empty pad 4 at 1.500000 on", "note 40 off"}));
  EXPECT_EQ(table.GetWaitingCount(), 0u);
  EXPECT_EQ(table.GetTotalDeferredCount(), 0u);
}

TEST_F(PendingReports, TenThousandReportsInOneBlockGrowNothingAndTheLatestValuesArrive) {
  test::LogCapture log;
  const std::uint64_t capacity = main.GetQueue().GetCapacity();
  for (int i = 0; i < 10000; ++i) {
    table.Post(lastNote, i % 128, i % 2 == 0);
    table.Post(*emptyPads[i % 32], i % 32, i * 0.5, true);
  }
  table.EndBlock();
  EXPECT_EQ(main.GetQueue().GetCapacity(), capacity);
  EXPECT_GT(table.GetTotalDeferredCount(), 0u);
  // The ring held what it could; every slot still waits with its latest value.
  EXPECT_EQ(table.GetWaitingCount(), 33u);
  std::vector<std::string> first = Drain();
  EXPECT_EQ(first.size(), capacity - 1);

  // Later blocks send what waited, as the ring makes room.
  std::vector<std::string> later;
  for (int block = 0; block < 3 && table.GetWaitingCount() > 0; ++block) {
    table.EndBlock();
    for (const std::string& call : Drain()) later.push_back(call);
  }
  EXPECT_EQ(table.GetWaitingCount(), 0u);
  // Each slot once, with its last value, in the order the slots first had to wait: the ring
  // filled at post 255, the note report of i = 127, so pad 31 waited first, then the note.
  std::vector<std::string> expected = {"empty pad 31 at " + std::to_string(9983 * 0.5) + " on",
                                       "note 15 off"};  // 9999 % 128, odd
  for (int pad = 0; pad < 31; ++pad) {
    const int last = 9999 - ((9999 - pad) % 32);
    expected.push_back("empty pad " + std::to_string(pad) + " at " + std::to_string(last * 0.5) +
                       " on");
  }
  EXPECT_EQ(later, expected);
  // The deferral is reported once per block, through the real-time log.
  log::DrainRealtimeLog();
  const std::vector<std::string> warnings = log.Texts(google::GLOG_WARNING, "Engine");
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings[0].find("The command queue 'SamplerController.Main' was full: "),
            std::string::npos)
      << warnings[0];
}

}  // namespace
}  // namespace corvane::quillfin::engine
