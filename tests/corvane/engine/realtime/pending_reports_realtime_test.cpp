// Posting and sending reports on the audio thread, also with the ".Main" queue full or a value
// posted in a flood: no allocation, free or lock, and the queue never grows.
#include <gtest/gtest.h>

#include <array>

#include "corvane/engine/engine_queues.h"
#include "corvane/engine/pending_reports.h"
#include "corvane/engine/thread_segment.h"
#include "corvane/log/realtime_log.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"

namespace corvane::quillfin::engine {
namespace {

// Receives the reports on the flushing side. The sign carries the on flag, so one number checks
// both arguments: Note(9999, true) stores 9999, Note(9999, false) would store -9999.
struct Sink {
  void Note(int note, bool on) { last = on ? note : -note; }
  void Pad(int pad, double playhead, bool on) { pads[pad] = on ? playhead : -playhead; }
  int last = 0;
  std::array<double, 32> pads{};
};

TEST(PendingReportsRealtime, TenThousandReportsInOneBlockAllocateFreeAndLockNothing) {
  ThreadSegment main(kSamplerControllerMainQueue);
  Sink sink;
  // 33 entries: one for the note and one for each of the 32 pads added below.
  PendingReportTable table(main.GetQueue(), 33);
  auto& note = table.Add(&Sink::Note, &sink);
  std::array<PendingReport<Sink, int, double, bool>*, 32> pads{};
  for (auto& pad : pads) pad = &table.Add(&Sink::Pad, &sink);
  for (int block = 0; block < 3; ++block) {
    {
      // The scope closes before main.Flush, so only posting and EndBlock are counted, not the
      // delivery to the sink.
      test::RealtimeScope scope;
      for (int i = 0; i < 10000; ++i) {
        table.Post(note, i, true);
        table.Post(*pads[i % 32], i % 32, i * 0.25, true);
      }
      table.EndBlock();
      EXPECT_TRUE(test::IsRealtimeSafe(scope));
    }
    // A grown queue would show here as a capacity above its initial slots.
    EXPECT_EQ(main.GetQueue().GetCapacity(), kSamplerControllerMainQueue.slots);
    main.Flush();
    {
      test::RealtimeScope scope;
      // The flush has emptied the queue, so this second EndBlock can send reports still waiting in
      // the table; the next flush delivers them and the waiting count must reach 0.
      table.EndBlock();
      EXPECT_TRUE(test::IsRealtimeSafe(scope));
    }
    main.Flush();
    EXPECT_EQ(table.GetWaitingCount(), 0u);
    EXPECT_EQ(sink.last, 9999);
    // The last i below 10000 with i % 32 == 31 is 311 * 32 + 31 = 9983.
    EXPECT_EQ(sink.pads[31], 9983 * 0.25);
  }
  log::DrainRealtimeLog();
}

TEST(PendingReportsRealtime, ALatestValuePostedInAFloodAllocatesFreesAndLocksNothing) {
  ThreadSegment main(kSamplerControllerMainQueue);
  struct Level {
    void Store(double value) { last = value; }
    double last = 0;
  } level;
  Sink sink;
  PendingReportTable table(main.GetQueue(), 2);
  auto& store = table.AddLatest(&Level::Store, &level);
  auto& note = table.Add(&Sink::Note, &sink);
  for (int block = 0; block < 3; ++block) {
    {
      test::RealtimeScope scope;
      for (int i = 0; i < 10000; ++i) {
        // Values differ between blocks, ending at 9999, 19999 and 29999, so one left over from an
        // earlier block fails the check below.
        table.Post(store, block * 10000.0 + i);
        if (i % 100 == 0) table.Post(note, i, true);
      }
      table.EndBlock();
      EXPECT_TRUE(test::IsRealtimeSafe(scope));
    }
    main.Flush();
    EXPECT_EQ(level.last, block * 10000.0 + 9999);
    // Notes go out at every hundredth i, 100 per block, the last at 9900.
    EXPECT_EQ(sink.last, 9900);
  }
  // The flood of values must not have made any note wait for a later block.
  EXPECT_EQ(table.GetTotalDeferredCount(), 0u);
  EXPECT_EQ(main.GetQueue().GetCapacity(), kSamplerControllerMainQueue.slots);
  log::DrainRealtimeLog();
}

}  // namespace
}  // namespace corvane::quillfin::engine
