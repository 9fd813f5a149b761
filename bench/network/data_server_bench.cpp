// One data command's round trip through the data server on 127.0.0.1 against a socat TCP echo of
// the same frames, in one run. The server's share is measured with the message thread ticking
// without pause (no wait for a tick); the whole round trip with the shell's 40 ms tick; and 1000
// commands sent at once, until the last reply.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "corvane/model/instance_model.h"
#include "corvane/network/data_server/data_server.h"
#include "corvane/network/data_server/rak_net_server.h"
#include "support/data_server_client.h"

// posix_spawn takes the child's environment as an argument; Echo passes this one, so socat runs
// with the benchmark's own.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using corvane::network::RakNetServer;
using corvane::test::Client;

// Odd requests send true and even ones false, so consecutive commands carry different values:
// Command(3) has "data":true and "RequestID":3. The final "}}" closes the parameters and then the
// whole object.
std::string Command(int request) {
  return R"({"name":"SetData","endpoint":"application.project.VelocitySensitive","parameters":)"
         R"({"data":)" +
         std::string(request % 2 ? "true" : "false") + R"(,"RequestID":)" +
         std::to_string(request) + "}}";
}

// The instance's message thread: owns the model and the server, ticks every period (0: always).
class MessageThread {
 public:
  // The model and server are built, ticked and destroyed on the new thread. The constructor spins
  // until port_ is nonzero, so a caller can connect as soon as it returns.
  explicit MessageThread(std::chrono::microseconds period) : period_(period) {
    thread_ = std::thread([this] {
      corvane::quillfin::model::InstanceModel model;
      corvane::network::DataServer server(model.GetRegistry(), 0);
      server.Start();
      port_ = server.GetServer()->GetPort();
      while (!stop_) {
        server.Tick();
        if (period_.count() > 0) std::this_thread::sleep_for(period_);
      }
    });
    while (port_ == 0) std::this_thread::yield();
  }
  // The flag is read between ticks, so the join can take up to one period plus a tick.
  ~MessageThread() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  std::chrono::microseconds period_;
  std::atomic<bool> stop_{false};
  // Zero means that the server has not started yet; the thread publishes the real port here for
  // the waiting constructor.
  std::atomic<std::uint16_t> port_{0};
  std::thread thread_;
};

// Seconds of each round trip: the text sent, then messages read until the expected one.
std::vector<double> RoundTrips(Client& client, int count, bool echo) {
  // Sends one command at a time, so nothing queues. A receive timeout ends the run early and
  // returns the samples taken so far.
  std::vector<double> seconds;
  for (int i = 0; i < count; ++i) {
    const std::string text = Command(i);
    // The newline ends the number, so a reply to request 12 does not pass for one to request 1.
    const std::string expected = echo ? text : "ResponseToRequestID:" + std::to_string(i) + "\n";
    const auto start = Clock::now();
    client.SendText(RakNetServer::kDataMessage, text);
    for (;;) {
      const auto got = client.Receive(std::chrono::seconds(5));
      if (!got) return seconds;
      // Messages that don't begin with the expected text are read and dropped, and their time
      // stays in the sample.
      if (got->compare(0, expected.size(), expected) == 0) break;
    }
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  return seconds;
}

// Takes its own copy to sort, and truncates the rank without interpolating: for 2000 values, p =
// 0.99 gives 0.99 * 1999 = 1979.01, so index 1979. No values give 0.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// socat echoing every byte back, on a free loopback port, for the object's life.
class Echo {
 public:
  Echo() {
    // Tries ports 47285 to 47384 in turn until a client connects.
    for (port_ = 47285; port_ < 47385; ++port_) {
      std::string listen = "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr";
      std::vector<std::string> command = {"/usr/bin/socat", listen, "PIPE"};
      std::vector<char*> argv;
      // These pointers refer into the strings of command, which must stay alive and unchanged
      // until posix_spawn returns.
      for (auto& argument : command) argv.push_back(argument.data());
      argv.push_back(nullptr);
      if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return;
      // socat needs a moment before it listens, so connecting is retried for about a second, 10 ms
      // apart.
      for (int tries = 0; tries < 100; ++tries) {
        client_ = std::make_unique<Client>(port_);
        if (client_->connected()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) break;  // the port was taken
      }
      Stop();
    }
  }
  ~Echo() { Stop(); }
  Client* client() { return client_ && client_->connected() ? client_.get() : nullptr; }

 private:
  // Closes the connection first, then ends socat and waits for it so that no zombie remains.
  // Resetting pid_ makes a repeated call harmless.
  void Stop() {
    client_.reset();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int port_ = 0;
  std::unique_ptr<Client> client_;
};

void BM_CommandRoundTrip(benchmark::State& state) {
  constexpr int kSamples = 2000;
  constexpr int kTickedSamples = 150;
  constexpr int kPipelined = 1000;
  std::vector<double> server, echo, ticked;
  double pipelined = 0;
  for (auto _ : state) {
    {
      // Each block's client is declared after its server thread, so it disconnects first, and one
      // setup is gone before the next is measured.
      MessageThread spinning(std::chrono::microseconds(0));
      Client client(spinning.port());
      client.Handshake();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      RoundTrips(client, 50, false);  // warm-up
      server = RoundTrips(client, kSamples, false);

      // The frames are built before the clock starts, so only sending, handling and replying are
      // timed.
      std::string burst;
      for (int i = 0; i < kPipelined; ++i)
        burst += corvane::network::MakeTextFrame(RakNetServer::kDataMessage, Command(i));
      const auto start = Clock::now();
      client.SendBytes(burst);
      int replies = 0;
      while (replies < kPipelined) {
        const auto got = client.Receive(std::chrono::seconds(10));
        if (!got) break;
        // Replies are counted by prefix alone, in whatever order they come; other messages are
        // ignored.
        if (got->rfind("ResponseToRequestID:", 0) == 0) ++replies;
      }
      // An incomplete burst is marked with -1, which the counter shows as -1000 ms.
      pipelined =
          replies == kPipelined ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
    }
    {
      Echo socat;
      if (socat.client() == nullptr) {
        state.SkipWithError("socat did not start");
        return;
      }
      RoundTrips(*socat.client(), 50, true);
      echo = RoundTrips(*socat.client(), kSamples, true);
    }
    {
      // With 40 ms between ticks a round trip is mostly waiting, so 150 samples already take
      // several seconds.
      MessageThread timer(std::chrono::microseconds(40000));
      Client client(timer.port());
      client.Handshake();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ticked = RoundTrips(client, kTickedSamples, false);
    }
  }
  const double server_p50 = Percentile(server, 0.5), echo_p50 = Percentile(echo, 0.5);
  state.counters["server_p50_us"] = server_p50 * 1e6;
  state.counters["server_p99_us"] = Percentile(server, 0.99) * 1e6;
  state.counters["socat_p50_us"] = echo_p50 * 1e6;
  state.counters["socat_p99_us"] = Percentile(echo, 0.99) * 1e6;
  // Without echo samples the median is 0, and the ratio is reported as 0 instead of dividing by
  // it.
  state.counters["share_to_socat_p50"] = echo_p50 > 0 ? server_p50 / echo_p50 : 0;
  state.counters["tick40_p50_ms"] = Percentile(ticked, 0.5) * 1e3;
  state.counters["tick40_p99_ms"] = Percentile(ticked, 0.99) * 1e3;
  state.counters["pipelined_1000_ms"] = pipelined * 1e3;
}
// One iteration is enough because the body takes its own samples; the results are in the counters,
// while the reported time spans all the setups and sleeps.
BENCHMARK(BM_CommandRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
