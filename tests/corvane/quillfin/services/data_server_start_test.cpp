// When an instance starts the data server, and that a started one serves a real model.

#include "corvane/quillfin/services/data_server_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "corvane/model/instance_model.h"
#include "corvane/model/project.h"
#include "corvane/network/data_server/rak_net_server.h"
#include "corvane/quillfin/services/developer_settings.h"
#include "support/data_server_client.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::quillfin {
namespace {

using std::chrono::milliseconds;

// A program path without the scan tool's name in it, so the cases that use it depend on the
// settings alone.
constexpr char kHost[] = "/usr/lib/ardour7/ardour-7.3.0";

// Gives each test a folder for the settings file, a log capture and a model whose registry the
// server works on. Servers are locals of the tests, so they are gone before the model is
// destroyed.
class DataServerStartTest : public ::testing::Test {
 protected:
  DeveloperSettings Settings(const std::string& json) {
    const std::string path = dir_ / "developer_settings.json";
    test::WriteFile(path, json);
    return DeveloperSettings::Load(path);
  }

  test::TempDir dir_;
  test::LogCapture log_;
  model::InstanceModel model_;
};

// Only a JSON true switches the server on: the string "true", a missing key, an empty file and
// broken JSON all count as off. The scan tool's name prevents the start even as part of a folder
// name, while an empty program path does not.
TEST_F(DataServerStartTest, StartsOnlyWhenSwitchedOnOutsideTheScanTool) {
  struct Case {
    const char* settings;
    const char* program;
    bool starts;
  };
  const Case cases[] = {
      {R"({"data_server":true})", kHost, true},
      {R"({"data_server":false})", kHost, false},
      {R"({"main_view":true})", kHost, false},
      {"", kHost, false},
      {"{not json", kHost, false},
      {R"({"data_server":"true"})", kHost, false},
      {R"({"data_server":true})", "/opt/corvane/corvane_plugin_scan_tool", false},
      {R"({"data_server":true})", "/tmp/corvane_plugin_scan_tool.d/host", false},
      {R"({"data_server":true})", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " " + c.program);
    std::unique_ptr<network::DataServer> member;
    // Port 0 has the system pick a free port, so no fixed port is needed here. The member dies at
    // the end of each round, so the last case can start a server although the first one did too.
    StartDataServer(member, Settings(c.settings), c.program, &model_.GetRegistry(), 0);
    EXPECT_EQ(member != nullptr, c.starts);
    if (member) {
      ASSERT_NE(member->GetServer(), nullptr);
      EXPECT_TRUE(member->GetServer()->IsReceiving());
    }
  }
}

// The settings and the program would allow a start here, so the missing registry alone keeps the
// member null.
TEST_F(DataServerStartTest, NoRegistryIsAnError) {
  std::unique_ptr<network::DataServer> member;
  StartDataServer(member, Settings(R"({"data_server":true})"), kHost, nullptr, 0);
  EXPECT_EQ(member, nullptr);
  EXPECT_TRUE(log_.Contains(
      google::GLOG_ERROR, "[Application] Application data must be associated with data registry"));
}

TEST_F(DataServerStartTest, OnlyTheFirstOfTwoInstancesRunsAServerAndTheSecondNeverRetries) {
  const auto settings = Settings(R"({"data_server":true})");
  model::InstanceModel other_model;
  std::unique_ptr<network::DataServer> first, second;
  StartDataServer(first, settings, kHost, &model_.GetRegistry(), 0);
  StartDataServer(second, settings, kHost, &other_model.GetRegistry(), 0);
  ASSERT_NE(first, nullptr);
  // The second instance does get an object, but one without a server. That filled member is what
  // later calls find.
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first->GetServer(), nullptr);
  EXPECT_TRUE(first->HoldsProcessLock());
  EXPECT_EQ(second->GetServer(), nullptr);
  EXPECT_EQ(other_model.GetRegistry().GetOutgoingQueue(), nullptr);

  network::DataServer* kept = second.get();
  first.reset();
  // The first server is gone by now, yet a call with a filled member changes nothing: same object,
  // still no server.
  StartDataServer(second, settings, kHost, &other_model.GetRegistry(), 0);
  EXPECT_EQ(second.get(), kept);
  EXPECT_EQ(second->GetServer(), nullptr);

  // A later instance, once the first is gone, gets one.
  std::unique_ptr<network::DataServer> third;
  StartDataServer(third, settings, kHost, &model_.GetRegistry(), 0);
  ASSERT_NE(third, nullptr);
  EXPECT_NE(third->GetServer(), nullptr);
}

TEST_F(DataServerStartTest, TheStartedServerDrivesTheInstanceModel) {
  std::unique_ptr<network::DataServer> member;
  StartDataServer(member, Settings(R"({"data_server":true})"), kHost, &model_.GetRegistry(), 0);
  ASSERT_NE(member, nullptr);
  test::Client client(member->GetServer()->GetPort());
  ASSERT_TRUE(client.Handshake());
  // Each round runs the timer's step.
  const std::optional<std::string> reply =
      client.SetData("application.project.VelocitySensitive", "true", 3, std::chrono::seconds(5),
                     [&] { member->Tick(); });
  ASSERT_TRUE(reply);
  // Looking at the model itself shows that the request took effect there and was not merely
  // answered.
  EXPECT_TRUE(model_.GetProject().velocitySensitive.Get());
}

}  // namespace
}  // namespace corvane::quillfin
