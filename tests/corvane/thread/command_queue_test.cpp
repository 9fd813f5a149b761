/*
 * Checks a queue that stores member calls with copies of their arguments and runs them later on
 * the thread that flushes. The tests push numbered calls at a recording target, flush, and compare
 * what it saw with the expected sequence, so a lost, doubled or reordered call shows as a wrong
 * list. Rings are kept small so that growth and wrap-around fall on a known push. Targets are
 * handed over as plain pointers and have to outlive the flush that runs their calls.
 */
#include "corvane/thread/command_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace corvane::thread {
namespace {

using test::LogCapture;

std::string GrowthWarning(const std::string& name, std::uint64_t size) {
  return "[Audio] The command queue '" + name + "' is full and will be doubled in size to " +
         std::to_string(size) + " This requires a memory allocation and may cause audio drop outs.";
}

// The target of the queued calls: records what it was called with.
struct Recorder {
  std::vector<int> seen;
  void Record(int value) { seen.push_back(value); }
  void Sum(int a, double b, const std::string& c) {
    // The double is truncated before adding, so Sum(1, 2.5, "abc") records 1 + 2 + 3 = 6.
    seen.push_back(a + static_cast<int>(b) + static_cast<int>(c.size()));
  }
  // Stores its argument, so a null kept after a non-null push shows that the call did not run.
  void Keep(std::shared_ptr<int> value) { kept = std::move(value); }
  void Throw(int value) { throw std::runtime_error("bad value " + std::to_string(value)); }
  std::shared_ptr<int> kept;
};

// Pushes until accepted, as every producer does.
void PushRecord(CommandQueue& queue, Recorder& target, int value) {
  // One attempt, with an empty token that ties the call to no lifetime. A refused push fails the
  // test but returns only from this helper, so the caller's loop carries on.
  ASSERT_TRUE(queue.Push(LifetimeToken(), &Recorder::Record, &target, value));
}

// Half-open: Range(0, 3) is 0, 1, 2, and equal bounds give an empty list.
std::vector<int> Range(int from, int to) {
  std::vector<int> values;
  for (int i = from; i < to; ++i) values.push_back(i);
  return values;
}

TEST(CommandQueue, RingOf256HoldsThe255thAndTheNextPushDoublesIt) {
  LogCapture capture;
  CommandQueue queue("Engine.Audio", 256);
  Recorder target;
  for (int i = 0; i < 255; ++i) PushRecord(queue, target, i);
  EXPECT_EQ(queue.GetCapacity(), 256u);
  EXPECT_EQ(capture.Count(google::GLOG_WARNING, "Audio"), 0);

  // A ring of 256 takes 255 commands because one slot stays free, so this 256th command is the
  // first to need a larger ring.
  PushRecord(queue, target, 255);
  EXPECT_EQ(queue.GetCapacity(), 512u);
  EXPECT_EQ(capture.Count(google::GLOG_WARNING, "Audio"), 1);
  EXPECT_TRUE(capture.Contains(google::GLOG_WARNING, GrowthWarning("Engine.Audio", 512)));
  EXPECT_EQ(capture.Count(google::GLOG_ERROR, "Audio"), 0);

  queue.Flush();
  EXPECT_EQ(target.seen, Range(0, 256));
}

TEST(CommandQueue, GrowthOfAWrappedRingKeepsPushOrder) {
  CommandQueue queue("Wrapped", 8);
  Recorder target;
  // Move the read index to 5, then fill so that the ring wraps past its end.
  for (int i = 0; i < 5; ++i) PushRecord(queue, target, -1);
  queue.Flush();
  target.seen.clear();
  for (int i = 0; i < 7; ++i) PushRecord(queue, target, i);  // slots 5, 6, 7, 0, 1, 2, 3
  EXPECT_EQ(queue.GetCapacity(), 8u);
  // Value 7 is the 8th command and grows 8 to 16; value 15 is the 16th and grows 16 to 32, where
  // all 20 fit. Moving the old slots from index 0 instead of from the read index would put 3 to 6
  // ahead of 0.
  for (int i = 7; i < 20; ++i) PushRecord(queue, target, i);  // grows twice
  EXPECT_EQ(queue.GetCapacity(), 32u);
  queue.Flush();
  EXPECT_EQ(target.seen, Range(0, 20));
}

TEST(CommandQueue, TransactionStaysInvisibleUntilItEndsAlsoAcrossGrowth) {
  CommandQueue queue("Transaction", 4);
  Recorder target;
  PushRecord(queue, target, 0);
  {
    ScopedTransaction transaction(queue);
    // With 0 already queued, value 3 is the fourth command and grows the ring to 8, and value 7 is
    // the eighth and grows it to 16. Neither growth may publish the open transaction.
    for (int i = 1; i < 10; ++i) PushRecord(queue, target, i);  // grows from 4 to 16
    EXPECT_EQ(queue.GetCapacity(), 16u);
    queue.Flush();
    EXPECT_EQ(target.seen, Range(0, 1));
  }
  PushRecord(queue, target, 10);
  queue.Flush();
  EXPECT_EQ(target.seen, Range(0, 11));
}

TEST(CommandQueue, CommandsOfAWrappedTransactionArePublishedAtOnce) {
  CommandQueue queue("WrappedTransaction", 8);
  Recorder target;
  for (int i = 0; i < 6; ++i) PushRecord(queue, target, -1);
  queue.Flush();
  target.seen.clear();
  queue.BeginTransaction();
  for (int i = 0; i < 5; ++i) PushRecord(queue, target, i);  // wraps from slot 6 to slot 2
  queue.Flush();
  EXPECT_TRUE(target.seen.empty());
  queue.EndTransaction();
  queue.Flush();
  EXPECT_EQ(target.seen, Range(0, 5));
}

// Pushes one more command onto the queue it runs from.
struct Repusher {
  CommandQueue* queue = nullptr;
  std::vector<int> seen;
  // Each value below 3 queues its successor, giving the chain 0, 1, 2, 3. Push is thus called on
  // the consumer thread in the middle of a Flush.
  void Run(int value) {
    seen.push_back(value);
    if (value < 3) queue->Push(LifetimeToken(), &Repusher::Run, this, value + 1);
  }
};

TEST(CommandQueue, CommandPublishedDuringAFlushRunsAtTheNextFlush) {
  CommandQueue queue("Repush", 16);
  Repusher target;
  target.queue = &queue;
  queue.Push(LifetimeToken(), &Repusher::Run, &target, 0);
  // A flush that followed the queue to its live end would run 0 to 3 in this one call.
  queue.Flush();
  EXPECT_EQ(target.seen, Range(0, 1));
  queue.Flush();
  EXPECT_EQ(target.seen, Range(0, 2));
  queue.Flush();
  queue.Flush();
  queue.Flush();
  EXPECT_EQ(target.seen, Range(0, 4));
}

TEST(CommandQueue, FlushOfAnEmptyQueueDoesNothing) {
  CommandQueue queue("Empty", 16);
  queue.Flush();
  Recorder target;
  PushRecord(queue, target, 1);
  queue.Flush();
  queue.Flush();
  EXPECT_EQ(target.seen, std::vector<int>{1});
}

TEST(CommandQueue, ArgumentsAreCopiesAndSeveralArgumentsArrive) {
  CommandQueue queue("Arguments", 16);
  Recorder target;
  std::string text = "abc";
  // The expected 6 comes from the text as it is here. Had the queue kept a reference, the 22
  // characters assigned below would make it 25.
  queue.Push(LifetimeToken(), &Recorder::Sum, &target, 1, 2.5, text);
  text = "changed after the push";
  queue.Flush();
  EXPECT_EQ(target.seen, std::vector<int>{6});
}

TEST(CommandQueue, MemberOfABaseRunsOnADerivedTarget) {
  struct Derived : Recorder {
    int extra = 0;
  };
  CommandQueue queue("Derived", 16);
  Derived target;
  queue.Push(LifetimeToken(), &Recorder::Record, &target, 5);
  queue.Flush();
  EXPECT_EQ(target.seen, std::vector<int>{5});
}

TEST(CommandQueue, DestructorReleasesArgumentsOfUnrunCommandsWithoutRunningThem) {
  Recorder target;
  auto shared = std::make_shared<int>(7);
  {
    CommandQueue queue("Unrun", 4);
    for (int i = 0; i < 6; ++i)  // grows once, moving the commands
      ASSERT_TRUE(queue.Push(LifetimeToken(), &Recorder::Keep, &target, shared));
    queue.BeginTransaction();  // and one that was never published
    ASSERT_TRUE(queue.Push(LifetimeToken(), &Recorder::Keep, &target, shared));
    // The original pointer, six published commands and one unpublished make 8. Copies left behind
    // by the growth would raise the count.
    EXPECT_EQ(shared.use_count(), 8);
  }
  EXPECT_EQ(shared.use_count(), 1);
  EXPECT_EQ(target.kept, nullptr);
}

TEST(CommandQueue, LifetimeTokenDecidesWhetherTheCallRuns) {
  CommandQueue queue("Tokens", 16);
  Recorder target;
  LifetimeToken alive = MakeLifetimeToken();
  LifetimeToken gone = MakeLifetimeToken();
  MarkTargetGone(gone);
  // A live token lets the call run, one marked gone skips it, and an empty one asks for no check.
  queue.Push(alive, &Recorder::Record, &target, 1);
  queue.Push(gone, &Recorder::Record, &target, 2);
  queue.Push(LifetimeToken(), &Recorder::Record, &target, 3);
  queue.Flush();
  EXPECT_EQ(target.seen, (std::vector<int>{1, 3}));
  EXPECT_EQ(alive->load(), kTargetAlive);
  EXPECT_EQ(gone->load(), kTargetGone);
}

// Holds its call open until the test lets it return.
struct SlowTarget {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> returned{false};
  void Call(int) {
    entered = true;
    while (!release) std::this_thread::yield();
    returned = true;
  }
};

TEST(CommandQueue, MarkingATargetGoneWaitsForItsRunningCall) {
  CommandQueue queue("Gone", 16);
  SlowTarget target;
  LifetimeToken token = MakeLifetimeToken();
  queue.Push(token, &SlowTarget::Call, &target, 1);
  std::thread consumer([&] { queue.Flush(); });
  while (!target.entered) std::this_thread::yield();
  EXPECT_EQ(token->load(), kCallRunning);
  // The release comes from a third thread because this one is about to block in MarkTargetGone and
  // the consumer is inside the call. Whichever of the two gets there first, returned has to be
  // true afterwards.
  std::thread releaser([&] { target.release = true; });
  MarkTargetGone(token);  // returns only once the call has returned
  EXPECT_TRUE(target.returned);
  EXPECT_EQ(token->load(), kTargetGone);
  releaser.join();
  consumer.join();
}

TEST(CommandQueue, ThrowingCommandIsLoggedAndTheFlushGoesOn) {
  LogCapture capture;
  CommandQueue queue("Throwing", 16);
  Recorder target;
  LifetimeToken token = MakeLifetimeToken();
  queue.Push(LifetimeToken(), &Recorder::Record, &target, 1);
  queue.Push(token, &Recorder::Throw, &target, 2);
  queue.Push(LifetimeToken(), &Recorder::Record, &target, 3);
  queue.Flush();
  EXPECT_EQ(target.seen, (std::vector<int>{1, 3}));
  EXPECT_TRUE(capture.Contains(
      google::GLOG_ERROR,
      "[Thread] A command of the command queue 'Throwing' threw an exception: bad value 2"));
  EXPECT_EQ(token->load(), kTargetAlive);  // given back although the call threw
}

// Holds the producer inside its growth: the growth's WARNING is written while the ring is being
// replaced, so a sink that waits on that line keeps the growth going until the test lets it end.
class GrowthGate : public google::LogSink {
 public:
  GrowthGate() { google::AddLogSink(this); }
  ~GrowthGate() override { google::RemoveLogSink(this); }

  void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&,
            const char* message, std::size_t length) override {
    // Other log lines pass through, so only a growth warning can block the thread that writes it.
    if (std::string(message, length).find("is full and will be doubled") == std::string::npos)
      return;
    std::unique_lock<std::mutex> lock(mutex_);
    growing_ = true;
    changed_.notify_all();
    // Waiting gives up the mutex, which lets WaitForGrowth and Open take it while the producer
    // stands here. open_ is not reset, so a later growth would not stop.
    changed_.wait(lock, [this] { return open_; });
  }

  void WaitForGrowth() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return growing_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool growing_ = false;
  bool open_ = false;
};

TEST(CommandQueue, AFlushThatMeetsAGrowthLeavesTheRestToTheNextFlush) {
  CommandQueue queue("Gate.Audio", 4);
  Recorder recorder;
  // Registered before the producer starts, or the warning could go by without being held.
  GrowthGate gate;
  std::thread producer([&] {
    for (int i = 0; i < 5; ++i) PushRecord(queue, recorder, i);  // the fourth push grows the ring
  });
  gate.WaitForGrowth();
  // This flush has to return without waiting for the growth: the gate opens only afterwards, so a
  // waiting flush would hang the test.
  queue.Flush();  // three commands wait, but the ring is being replaced: none runs
  EXPECT_TRUE(recorder.seen.empty());
  gate.Open();
  producer.join();
  EXPECT_EQ(queue.GetCapacity(), 8u);
  queue.Flush();
  EXPECT_EQ(recorder.seen, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace corvane::thread
