// The audio thread logs through the ring: the call allocates and locks nothing, and the text that
// reaches the log channels is exactly what CORVANE_LOG would have written.
#include "corvane/log/realtime_log.h"

#include <gtest/gtest.h>

#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvane/log/log.h"
#include "support/log_capture.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"

namespace corvane::log {
namespace {

// Pushes lines with CORVANE_RT_LOG, drains them and compares the text that reached the log
// channels. A line waits in the ring until DrainRealtimeLog is called or a RealtimeLogDrainer
// runs, so a test has to push, drain and only then read the capture. The ring and its count of
// dropped lines outlive a single test, which is why the fixture empties them before each one.
// Where a RealtimeScope is open, it covers the pushes alone, because draining is not held to the
// real-time rules.
class RealtimeLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drain before clearing: the other order would put leftover lines into the fresh capture.
    DrainRealtimeLog();
    capture.Clear();
  }
  test::LogCapture capture;
};

TEST_F(RealtimeLogTest, AudioThreadLineAllocatesAndLocksNothingAndArrivesExactly) {
  {
    test::RealtimeScope scope;
    CORVANE_RT_LOG(ERROR, Audio) << "The duration of a ramp: " << -0.25
                                 << " must be a positive value";
    CORVANE_RT_LOG(WARNING, Engine)
        << "voice " << 7 << " of " << 16u << " at " << 44100.0f << " Hz";
    EXPECT_TRUE(test::IsRealtimeSafe(scope));
  }
  EXPECT_EQ(capture.Count(google::GLOG_ERROR, "Audio"), 0);  // nothing before the drain
  EXPECT_EQ(DrainRealtimeLog(), 2u);
  EXPECT_TRUE(capture.Contains(google::GLOG_ERROR,
                               "[Audio] The duration of a ramp: -0.25 must be a positive value"));
  EXPECT_TRUE(capture.Contains(google::GLOG_WARNING, "[Engine] voice 7 of 16 at 44100 Hz"));
}

TEST_F(RealtimeLogTest, NumbersReadAsAClassicStreamWritesThem) {
  // Default precision keeps six significant digits: 123456 prints in full, 1234567 as 1.23457e+06,
  // and 0.4000000059604645 as 0.4.
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           0.1,
                           1.0 / 3.0,
                           123456.0,
                           1234567.0,
                           1e-7,
                           -2.5e300,
                           44100.0,
                           0.4000000059604645,
                           std::numeric_limits<double>::infinity()};
  for (double value : values) {
    std::ostringstream expected;
    // A changed global locale could add digit grouping to the expected text.
    expected.imbue(std::locale::classic());
    expected << "[Audio] " << value << ' ' << static_cast<float>(value) << ' ' << -123456789012LL
             << ' ' << true;
    CORVANE_RT_LOG(INFO, Audio) << value << ' ' << static_cast<float>(value) << ' '
                                << -123456789012LL << ' ' << true;
    DrainRealtimeLog();
    SCOPED_TRACE(expected.str());
    EXPECT_TRUE(capture.Contains(google::GLOG_INFO, expected.str()));
  }
}

TEST_F(RealtimeLogTest, LongTextIsCut) {
  const std::string text(kRealtimeLineBytes + 50, 'x');
  CORVANE_RT_LOG(INFO, Audio) << text;
  DrainRealtimeLog();
  // The channel prefix does not count towards kRealtimeLineBytes; only the text is cut.
  EXPECT_TRUE(capture.Contains(google::GLOG_INFO, "[Audio] " + text.substr(0, kRealtimeLineBytes)));
}

TEST_F(RealtimeLogTest, LinesThatDoNotFitAreCountedAndReportedOnce) {
  const std::size_t extra = 44;
  {
    test::RealtimeScope scope;
    for (std::size_t i = 0; i < kRealtimeLogCapacity + extra; ++i)
      CORVANE_RT_LOG(INFO, Audio) << "line " << i;
    EXPECT_EQ(scope.Allocations(), 0u);
    EXPECT_EQ(scope.Locks(), 0u);
  }
  EXPECT_EQ(DroppedRealtimeLines(), extra);
  // The drain writes the drop warning itself, leaves it out of its result and resets the counter,
  // so a second drain adds no warning.
  EXPECT_EQ(DrainRealtimeLog(), kRealtimeLogCapacity);
  const std::vector<std::string> lines = capture.Texts(google::GLOG_INFO, "Audio");
  ASSERT_EQ(lines.size(), kRealtimeLogCapacity);
  EXPECT_EQ(lines.front(), "line 0");
  EXPECT_EQ(lines.back(), "line 255");
  EXPECT_EQ(capture.Texts(google::GLOG_WARNING, "Log"),
            std::vector<std::string>{"The audio thread's log was full: 44 lines were dropped"});
  EXPECT_EQ(DroppedRealtimeLines(), 0u);
  DrainRealtimeLog();
  EXPECT_EQ(capture.Count(google::GLOG_WARNING, "Log"), 1);
}

TEST_F(RealtimeLogTest, SeveralAudioThreadsPushWhileADrainerRuns) {
  // 4 x 50 = 200 lines fit in the ring's 256 places, so none is dropped even if the drainer does
  // not run until the end.
  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  {
    RealtimeLogDrainer drainer(std::chrono::milliseconds(1));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i)
          CORVANE_RT_LOG(INFO, Audio) << "thread " << t << " line " << i;
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  // Read only after the drainer is destroyed, which has to have written the rest of the ring by
  // then.
  const std::vector<std::string> lines = capture.Texts(google::GLOG_INFO, "Audio");
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t) {
    // Each thread's lines arrive in its order.
    int next = 0;
    const std::string prefix = "thread " + std::to_string(t) + " line ";
    for (const std::string& line : lines) {
      if (line.compare(0, prefix.size(), prefix) == 0) {
        EXPECT_EQ(line, prefix + std::to_string(next));
        ++next;
      }
    }
    EXPECT_EQ(next, kLines);
  }
}

}  // namespace
}  // namespace corvane::log
