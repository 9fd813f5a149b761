// The dispatcher's own thread: periodic posts, its once-a-second wake-ups, and a prompt end while
// a post waits on a server that never answers.
#include <chrono>
#include <thread>

#include "dispatcher_test_support.h"
#include "support/wait_for.h"

namespace corvane::analytics::test {
namespace {

using Clock = std::chrono::steady_clock;
using DispatcherThreadTest = DispatcherBench;

using corvane::test::WaitFor;

TEST_F(DispatcherThreadTest, PostsOnlyOncePeriodicDispatchIsOn) {
  auto dispatcher = MakeDispatcher();
  dispatcher->StoreHit(MakeHit("n=waiting", kNow));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_TRUE(Posted().empty());
  const std::uint64_t wakeUps = dispatcher->GetWakeUpCount();
  EXPECT_GE(wakeUps, 1u);
  EXPECT_LE(wakeUps, 3u);
  dispatcher->SetPeriodicDispatch(true);
  // Stored from this thread while the dispatcher's thread fetches and deletes.
  for (int i = 0; i < 5; ++i) dispatcher->StoreHit(MakeHit("n=" + std::to_string(i), kNow + i));
  EXPECT_TRUE(WaitFor([&] { return store_.HitCount() == 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(Posted().size(), 6u);
}

TEST_F(DispatcherThreadTest, DestructionDoesNotWaitForASilentServer) {
  auto dispatcher = MakeDispatcher();
  dispatcher->StoreHit(MakeHit("n=1&silent=1", kNow));
  dispatcher->SetPeriodicDispatch(true);
  ASSERT_TRUE(WaitFor([&] { return Posted().size() == 1; }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = Clock::now();
  dispatcher.reset();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(store_.HitCount(), 1);  // kept for the next start
}

}  // namespace
}  // namespace corvane::analytics::test
