// The data server's own port: the one test that listens on 7285 (under a CTest resource lock).

#include <gtest/gtest.h>

#include <chrono>

#include "corvane/model/instance_model.h"
#include "corvane/network/data_server/rak_net_server.h"
#include "corvane/quillfin/services/data_server_start.h"
#include "corvane/quillfin/services/developer_settings.h"
#include "support/data_server_client.h"
#include "support/temp_dir.h"

namespace corvane::quillfin {
namespace {

// Leaves out the port argument, which the other tests give as 0, so that the default port is used.
// That port must be free on the machine while this runs.
TEST(DataServerPort, AStartedServerListensOn7285OfTheLoopbackAddress) {
  test::TempDir dir;
  test::WriteFile(dir / "settings.json", R"({"data_server":true})");
  model::InstanceModel model;
  std::unique_ptr<network::DataServer> member;
  StartDataServer(member, DeveloperSettings::Load(dir / "settings.json"), "/usr/bin/host",
                  &model.GetRegistry());
  ASSERT_NE(member, nullptr);
  ASSERT_NE(member->GetServer(), nullptr);
  ASSERT_TRUE(member->GetServer()->IsReceiving());
  EXPECT_EQ(member->GetServer()->GetPort(), 7285);
  test::Client client(7285);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Handshake());
  // A connected client is not counted at once, so the loop keeps ticking until it is, for five
  // seconds at most. The steady clock keeps that limit right if the system time is changed, and
  // the check after the loop reports a timeout.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (member->GetServer()->GetClientCount() == 0 && std::chrono::steady_clock::now() < until)
    member->Tick();
  EXPECT_EQ(member->GetServer()->GetClientCount(), 1u);
}

}  // namespace
}  // namespace corvane::quillfin
