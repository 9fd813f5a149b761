// What a host sees of the plug-in's services: the usage events of its prepares and of the model,
// the user's consent, and the data server that a developer setting switches on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <pluginterfaces/fst/aeffectx.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/network/data_server/rak_net_server.h"
#include "corvane/quillfin/usage/usage_test_support.h"
#include "support/data_server_client.h"
#include "support/vst2_host.h"

namespace corvane::quillfin::test {
namespace {

using corvane::test::BuiltPluginPath;
using corvane::test::Client;
using corvane::test::Vst2Plugin;
using std::chrono::milliseconds;

constexpr std::uint32_t kDataCommand = 0x44436D64;  // 'DCmd'
constexpr std::uint16_t kDataServerPort = 7285;

class PluginServicesTest : public UsageBench {
 protected:
  static std::unique_ptr<Vst2Plugin> Load() {
    Vst2Plugin::Options options;
    options.hostName = "corvane-host";
    std::string error;
    auto plugin = Vst2Plugin::Load(BuiltPluginPath(), options, &error);
    EXPECT_NE(plugin, nullptr) << error;
    return plugin;
  }

  static void Command(Vst2Plugin& plugin, const std::string& json) {
    ASSERT_TRUE(plugin.Vendor(kDataCommand, &json).has_value()) << json;
  }

  corvane::test::ScopedEnvironment home_{"HOME", dir_.str()};
};

TEST_F(PluginServicesTest, PreparesReportTheHostOnceAndChangesOfRateOrSize) {
  auto plugin = Load();
  ASSERT_NE(plugin, nullptr);
  // Before the host first prepares the plug-in, nothing is reported.
  Command(*plugin, R"({"name":"SetQuantize","endpoint":"application.project",)"
                   R"("parameters":{"quantize":true}})");
  EXPECT_TRUE(Hits().empty());

  plugin->Resume();
  const std::vector<Event> expected = FirstPrepareEvents("No Devices", "corvane-host");
  EXPECT_EQ(Events(), expected);
  const std::vector<Parameters> hits = Hits();
  ASSERT_EQ(hits.size(), expected.size());
  EXPECT_EQ(hits.front().at("sc"), "start");
  for (const Parameters& hit : hits) EXPECT_EQ(hit.at("cd1"), kCid);

  // The same rate and size again: nothing; a new rate: only the rate.
  plugin->Suspend();
  plugin->Resume();
  EXPECT_EQ(Events().size(), expected.size());
  plugin->Suspend();
  plugin->Dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
  plugin->Resume();
  std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), expected.size() + 1);
  EXPECT_EQ(events.back(), (Event{"DAW", "Sample Rate", "48000.000000 Hz"}));

  // The model's events, every time; none while the user refuses usage data.
  Command(*plugin, R"({"name":"SetQuantize","endpoint":"application.project",)"
                   R"("parameters":{"quantize":true}})");
  Command(*plugin, R"({"name":"SetQuantize","endpoint":"application.project",)"
                   R"("parameters":{"quantize":false}})");
  events = Events();
  ASSERT_EQ(events.size(), expected.size() + 3);
  EXPECT_EQ(events[events.size() - 2], (Event{"Project", "Toggle Quantize", "On"}));
  EXPECT_EQ(events.back(), (Event{"Project", "Toggle Quantize", "Off"}));
  Command(*plugin, R"({"name":"SetData","endpoint":"application.settings.UploadAnalytics",)"
                   R"("parameters":{"data":false}})");
  Command(*plugin, R"({"name":"SetQuantize","endpoint":"application.project",)"
                   R"("parameters":{"quantize":true}})");
  EXPECT_EQ(Events().size(), expected.size() + 3);
  Command(*plugin, R"({"name":"SetData","endpoint":"application.settings.UploadAnalytics",)"
                   R"("parameters":{"data":true}})");
  Command(*plugin, R"({"name":"SetQuantize","endpoint":"application.project",)"
                   R"("parameters":{"quantize":true}})");
  EXPECT_EQ(Events().size(), expected.size() + 4);

  // Unloading, the instance stores its closing hit.
  plugin.reset();
  EXPECT_EQ(Hits().back().at("cd"), "exit");
  EXPECT_EQ(Hits().back().at("sc"), "end");
}

TEST_F(PluginServicesTest, TheDataServerRunsInTheFirstInstanceAndServesItsModel) {
  corvane::test::WriteFile(dir_ / "Corvane/Trove/developer_settings.json",
                           R"({"data_server": true})");
  auto first = Load();
  auto second = Load();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // No server before the first prepare.
  EXPECT_FALSE(Client(kDataServerPort).connected());
  first->Resume();
  second->Resume();

  Client client(kDataServerPort);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Handshake());
  // The plug-in's own timer carries the command to the model and the reply back.
  const std::optional<std::string> reply =
      client.SetData("application.project.VelocitySensitive", "true", 9, std::chrono::seconds(5));
  ASSERT_TRUE(reply);
  EXPECT_NE(first->GetChunk().find(R"("VelocitySensitive":true)"), std::string::npos);
  EXPECT_EQ(second->GetChunk().find(R"("VelocitySensitive":true)"), std::string::npos);
  // The first goes with a client connected: promptly, closing it; the second never retries.
  const auto start = std::chrono::steady_clock::now();
  first.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(client.ClosedWithin(milliseconds(2000)));
  second->Suspend();
  second->Resume();
  EXPECT_FALSE(Client(kDataServerPort).connected());
}

}  // namespace
}  // namespace corvane::quillfin::test
