// The data server against Python client applications (clients.py) on 127.0.0.1, the test's thread
// ticking as the message thread does.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "corvane/model/project.h"
#include "data_server_fixture.h"

extern char** environ;

namespace corvane::network::test {
namespace {

// This process's resident memory in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class PythonClientsTest : public DataServerTest {
 protected:
  // Runs clients.py with the arguments while ticking; its exit status (-1: killed at the limit).
  // Each tick's view of the registry's wants-changes flag and the memory are recorded.
  int RunClients(std::vector<std::string> arguments, std::chrono::seconds limit) {
    std::vector<std::string> command = {"/usr/bin/python3", CORVANE_DATA_SERVER_CLIENTS};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -2;
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
      dataServer->Tick();
      sawWantsChanges = sawWantsChanges || registry().WantsChanges();
      peakKiB = std::max(peakKiB, ResidentKiB());
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      if (std::chrono::steady_clock::now() > until) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code != 0)
      for (const auto& line : log.Lines()) ADD_FAILURE() << line.text;
    return code;
  }

  bool sawWantsChanges = false;
  long peakKiB = 0;
};

TEST_F(PythonClientsTest, TheReplyReachesItsSenderAloneAndTheChangeEveryClient) {
  EXPECT_EQ(RunClients({"two_clients", std::to_string(port())}, std::chrono::seconds(60)), 0);
  EXPECT_TRUE(sawWantsChanges);
  EXPECT_TRUE(model.GetProject().velocitySensitive.Get());
  EXPECT_TRUE(TickUntil([&] { return !registry().WantsChanges(); }));
}

TEST_F(PythonClientsTest, TenClientsSendingNoiseLeaveTheServerServingTheOthers) {
  const long before = ResidentKiB();
  EXPECT_EQ(RunClients({"noise", std::to_string(port()), "10"}, std::chrono::seconds(90)), 0);
  // What the peers can make the server hold is bounded well below this.
  EXPECT_LT(peakKiB - before, 512 * 1024) << before << " KiB before, " << peakKiB << " at most";
  EXPECT_TRUE(TickUntil([&] { return server().GetClientCount() == 0; }));
  log.Clear();
  // Still serving afterwards, once the connections that the noise left waiting are read to their
  // end (slow under a sanitizer).
  auto client = Connect(std::chrono::seconds(60));
  ASSERT_TRUE(client->SendText(RakNetServer::kDataMessage,
                               R"({"name":"SetData","endpoint":"application.project.)"
                               R"(VelocitySensitive","parameters":{"data":true,"RequestID":1}})"));
  bool answered = false;
  EXPECT_TRUE(TickUntil([&] {
    const auto text = client->Receive(std::chrono::milliseconds(10));
    answered = answered || (text && text->rfind("ResponseToRequestID:1\n", 0) == 0);
    return answered;
  }));
  if (!answered)
    for (const auto& line : log.Lines()) ADD_FAILURE() << line.text;
}

}  // namespace
}  // namespace corvane::network::test
