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

#include "corvane/core/percent_encoding.h"
#include "corvane/network/analytics/data_store_sqlite.h"
#include "corvane/network/data_server/rak_net_server.h"
#include "support/data_server_client.h"
#include "support/scoped_environment.h"
#include "support/sqlite_tool.h"
#include "support/temp_dir.h"
#include "support/vst2_host.h"

namespace corvane::test {
namespace {

using std::chrono::milliseconds;

constexpr char kCid[] = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
constexpr std::uint32_t kDataCommand = 0x44436D64;  // 'DCmd'
constexpr std::uint16_t kDataServerPort = 7285;

struct Event {
  std::string category, action, label;
  bool operator==(const Event& other) const {
    return category == other.category && action == other.action && label == other.label;
  }
};

std::ostream& operator<<(std::ostream& out, const Event& event) {
  return out << event.category << "/" << event.action << "/" << event.label;
}

using Parameters = std::map<std::string, std::string>;

class PluginServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "Corvane/.keep", "");
    analytics::DataStoreSqlite store(StoreFile());
    ASSERT_TRUE(store.Open());
    ASSERT_TRUE(store.SetProperty("clientID", kCid));
  }

  std::unique_ptr<Vst2Plugin> Load(double sampleRate = 44100.0, int blockSize = 512) const {
    Vst2Plugin::Options options;
    options.hostName = "corvane-host";
    options.sampleRate = sampleRate;
    options.blockSize = blockSize;
    std::string error;
    auto plugin = Vst2Plugin::Load(BuiltPluginPath(), options, &error);
    EXPECT_NE(plugin, nullptr) << error;
    return plugin;
  }

  static void Command(Vst2Plugin& plugin, const std::string& json) {
    ASSERT_TRUE(plugin.Vendor(kDataCommand, &json).has_value()) << json;
  }

  std::string StoreFile() const { return dir_ / "Corvane/Corvane Trove.gai"; }

  std::vector<Parameters> Hits() const {
    std::vector<Parameters> hits;
    std::stringstream rows(Sqlite(StoreFile(), "SELECT url FROM hits ORDER BY id;"));
    for (std::string row; std::getline(rows, row);) {
      Parameters parameters;
      std::stringstream pairs(row);
      for (std::string pair; std::getline(pairs, pair, '&');) {
        const std::size_t equals = pair.find('=');
        parameters[pair.substr(0, equals)] = PercentDecode(pair.substr(equals + 1));
      }
      hits.push_back(parameters);
    }
    return hits;
  }

  std::vector<Event> Events() const {
    std::vector<Event> events;
    for (const Parameters& hit : Hits()) {
      if (hit.at("t") == "event") events.push_back({hit.at("ec"), hit.at("ea"), hit.at("el")});
    }
    return events;
  }

  TempDir dir_;
  ScopedEnvironment data_{"XDG_DATA_HOME", dir_.str()};
  ScopedEnvironment config_{"XDG_CONFIG_HOME", dir_ / "config"};
  ScopedEnvironment home_{"HOME", dir_.str()};
};

TEST_F(PluginServicesTest, PreparesReportTheHostOnceAndChangesOfRateOrSize) {
  auto plugin = Load();
  ASSERT_NE(plugin, nullptr);
  // Before the host first prepares the plug-in, nothing is reported.
  Command(*plugin, R"({"name":"SetQuantize","endpoint":"application.project",)"
                   R"("parameters":{"quantize":true}})");
  EXPECT_TRUE(Hits().empty());

  plugin->Resume();
  const std::vector<Event> expected = {
      {"Hardware", "MIDI", "No Devices"},
      {"Computing", "Operating System", "Unknown OS"},
      {"DAW", "Name", "corvane-host"},
      {"DAW", "Plugin Type", "VST"},
      {"Plugin", "Build architecture", "x86_64"},
      {"DAW", "Sample Rate", "44100.000000 Hz"},
      {"DAW", "Buffer Size", "512 samples"},
  };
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
  WriteFile(dir_ / "Corvane/Trove/developer_settings.json", R"({"data_server": true})");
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
  ASSERT_TRUE(
      client.SendText(network::RakNetServer::kDataMessage,
                      R"({"name":"SetData","endpoint":"application.project.VelocitySensitive",)"
                      R"("parameters":{"data":true,"RequestID":9}})"));
  // The plug-in's own timer carries the command to the model and the reply back.
  std::optional<std::string> reply;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!reply && std::chrono::steady_clock::now() < until) {
    auto text = client.Receive(milliseconds(50));
    if (text && text->rfind("ResponseToRequestID:9\n", 0) == 0) reply = text;
  }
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
}  // namespace corvane::test
