// The holder with its dispatcher's thread running: settings from the developer settings file,
// posts to a collector on 127.0.0.1, events from several threads, and an instance destroyed while
// a post waits on a collector that never answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/loopback_server.h"
#include "support/wait_for.h"
#include "usage_test_support.h"

namespace corvane::quillfin::test {
namespace {

using Clock = std::chrono::steady_clock;

using corvane::test::WaitFor;

class UsageDispatchTest : public UsageBench {
 protected:
  // The collector is started as a member, before SetUp runs. Its state is checked here because a
  // fatal assertion cannot be used in a constructor.
  void SetUp() override {
    UsageBench::SetUp();
    ASSERT_TRUE(collector_.running());
  }

  // The developer settings file as a tester writes it, read as the application reads it.
  AnalyticsSettings DeveloperAnalyticsSettings() {
    // The override sends posts for collect.test to the loopback collector, so the name never has
    // to resolve. The port is known only once the collector runs, which is why the file is written
    // at run time.
    corvane::test::WriteFile(
        dir_ / "Corvane/Trove/developer_settings.json",
        R"({"analytics_collection_host": "collect.test", "analytics_tracking_id": "UA-12345-6",)"
        R"( "analytics_host_overrides": {"http://collect.test:80": "http://127.0.0.1:)" +
            std::to_string(collector_.port()) + R"("}, "analytics_dispatch_period": 1})");
    return AnalyticsSettings::From(LoadDeveloperSettings());
  }

  // Reads the collector's log afresh on each call, so it can be polled. The marker is nine
  // characters long, and the hit runs from there to the next quote; lines without a body are
  // skipped.
  std::vector<Parameters> Posted() {
    std::vector<Parameters> posts;
    for (const std::string& line : corvane::test::ReadLogLines(dir_ / "collector.log")) {
      const std::size_t body = line.find("\"body\": \"");
      if (body == std::string::npos) continue;
      const std::size_t start = body + 9;
      posts.push_back(DecodeHit(line.substr(start, line.find('"', start) - start)));
    }
    return posts;
  }

  // Constructed after the base's dir_, which its log path needs, and destroyed before it.
  corvane::test::LoopbackServer collector_{"http_server.py",
                                           {"--lifetime", "120", "--log", dir_ / "collector.log"}};
};

TEST_F(UsageDispatchTest, DeveloperSettingsNameTheTrackerCollectorAndPeriod) {
  const AnalyticsSettings settings = DeveloperAnalyticsSettings();
  EXPECT_EQ(settings.collectionHost, "collect.test");
  EXPECT_EQ(settings.dispatchPeriodSeconds, 1.0);
  auto holder = MakeHolder(settings);
  holder->ReportPrepare(HostReport({}), 44100.0, 512);
  ASSERT_TRUE(WaitFor([&] { return Posted().size() == 7; }, std::chrono::seconds(15)));
  // Waited for separately, since a post can be in the log before its hit has left the store.
  EXPECT_TRUE(WaitFor([&] { return Hits().empty(); }, std::chrono::seconds(5)));
  const std::vector<Parameters> posts = Posted();
  EXPECT_EQ(posts[0].at("ea"), "MIDI");
  EXPECT_EQ(posts[0].at("sc"), "start");
  EXPECT_EQ(posts[6].at("el"), "512 samples");
  for (const Parameters& post : posts) {
    EXPECT_EQ(post.at("tid"), "UA-12345-6");
    EXPECT_EQ(post.at("cd1"), kCid);
    EXPECT_EQ(post.count("qt"), 1u);
    EXPECT_EQ(post.count("z"), 1u);
  }
}

// Three threads track 20 events each, so 60 must arrive. Their prepares use 44100, 44101 and 44102
// Hz, so the number of sample rate events depends on how the threads interleave; only the Quantize
// events are counted.
TEST_F(UsageDispatchTest, EventsFromSeveralThreadsAreEachStoredOnce) {
  auto holder = MakeHolder(DeveloperAnalyticsSettings());
  holder->ReportPrepare(HostReport({}), 44100.0, 512);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // The index is copied because the loop changes it; the holder can be captured by reference
    // because the threads are joined before it goes.
    threads.emplace_back([&holder, t] {
      for (int i = 0; i < 20; ++i) {
        holder->TrackEvent("Project", "Toggle Quantize", i % 2 ? "On" : "Off");
        holder->ReportPrepare(HostReport({}), 44100.0 + t, 512);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The collector and the store together hold every hit exactly once.
  EXPECT_TRUE(WaitFor([&] { return Hits().empty(); }, std::chrono::seconds(20)));
  int quantize = 0;
  for (const Parameters& post : Posted()) quantize += post.at("ea") == "Toggle Quantize";
  EXPECT_EQ(quantize, 60);
}

// A collector on 127.0.0.1 that reads one request and never answers it.
class SilentCollector {
 public:
  // Binding to port 0 lets the system choose a free port, which getsockname then reads back. If a
  // step fails, port() stays 0 and no thread starts, so a test must check the port first.
  SilentCollector() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // The thread is joined before the descriptors are closed, because Serve polls them and sets
  // connection_, which is not atomic. After a failed setup there is no thread to join.
  ~SilentCollector() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (connection_ >= 0) close(connection_);
    close(listener_);
  }
  int port() const { return port_; }
  bool received() const { return received_; }

 private:
  // Polls the listener until one client connects, then only that connection. Nothing is ever
  // written back, so the client is left waiting. The 60 second limit ends the loop even if stop_
  // is never set.
  void Serve() {
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (!stop_ && Clock::now() < end) {
      pollfd wait{connection_ >= 0 ? connection_ : listener_, POLLIN, 0};
      // The 50 ms timeout lets the loop notice stop_ soon, even when no data arrives.
      if (poll(&wait, 1, 50) <= 0) continue;
      if (connection_ < 0) {
        connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      } else {
        char buffer[4096];
        // Zero means the client closed the connection and a negative value an error; the loop ends
        // on both.
        if (read(connection_, buffer, sizeof buffer) <= 0) break;
        received_ = true;
      }
    }
  }

  int listener_ = -1;
  int connection_ = -1;
  int port_ = 0;
  // These two flags cross threads: the destructor sets stop_ for Serve, and Serve sets received_
  // for the test.
  std::atomic<bool> stop_{false};
  std::atomic<bool> received_{false};
  std::thread thread_;
};

TEST_F(UsageDispatchTest, DestroyingAnInstanceDuringADispatchEndsPromptlyAndStoresItsClosingHit) {
  SilentCollector silent;
  ASSERT_GT(silent.port(), 0);
  AnalyticsSettings settings = DeveloperAnalyticsSettings();
  // Replaces the override from the settings file, so the same collection host now leads to the
  // silent collector.
  settings.hostOverrides = {
      {"http://collect.test:80", "http://127.0.0.1:" + std::to_string(silent.port())}};
  auto holder = MakeHolder(settings);
  holder->ReportPrepare(HostReport({}), 44100.0, 512);
  // Once bytes have arrived a post is under way, so the reset below happens during a dispatch and
  // not before it.
  ASSERT_TRUE(WaitFor([&] { return silent.received(); }, std::chrono::seconds(15)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = Clock::now();
  holder.reset();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  // The unanswered post and the rest stay for the next start, with the closing hit after them.
  const std::vector<Parameters> kept = Hits();
  // Seven events from the prepare plus the closing hit. The first is still "MIDI", so a post
  // without an answer does not remove its hit.
  ASSERT_EQ(kept.size(), 8u);
  EXPECT_EQ(kept[0].at("ea"), "MIDI");
  EXPECT_EQ(kept[7].at("t"), "appview");
  EXPECT_EQ(kept[7].at("cd"), "exit");
  EXPECT_EQ(kept[7].at("sc"), "end");
  EXPECT_EQ(kept[7].at("tid"), "UA-12345-6");
}

}  // namespace
}  // namespace corvane::quillfin::test
