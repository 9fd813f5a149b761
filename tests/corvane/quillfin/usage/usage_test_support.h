#pragma once
// The usage tests' bench: a temporary user data folder holding the shared store (with a stored
// client id), holders made as the application makes them, and the stored hits read back with the
// sqlite3 tool, each as its decoded parameters.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/core/percent_encoding.h"
#include "corvane/network/analytics/data_store_sqlite.h"
#include "corvane/quillfin/usage/application_analytics.h"
#include "support/scoped_environment.h"
#include "support/sqlite_tool.h"
#include "support/temp_dir.h"

namespace corvane::quillfin::test {

using Parameters = std::map<std::string, std::string>;

constexpr char kCid[] = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
constexpr char kVersion[] = "1.4.0.61";

inline Parameters DecodeHit(const std::string& url) {
  Parameters parameters;
  std::stringstream pairs(url);
  for (std::string pair; std::getline(pairs, pair, '&');) {
    const std::size_t equals = pair.find('=');
    parameters[pair.substr(0, equals)] = PercentDecode(pair.substr(equals + 1));
  }
  return parameters;
}

// Category, action and label of an event hit.
struct Event {
  std::string category, action, label;
  bool operator==(const Event& other) const {
    return category == other.category && action == other.action && label == other.label;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Event& event) {
  return out << event.category << "/" << event.action << "/" << event.label;
}

// What the first prepare at 44100 Hz and 512 frames reports, in order, for the first MIDI input's
// label and the host's name.
inline std::vector<Event> FirstPrepareEvents(const std::string& midi, const std::string& host) {
  return {
      {"Hardware", "MIDI", midi},
      {"Computing", "Operating System", "Unknown OS"},
      {"DAW", "Name", host},
      {"DAW", "Plugin Type", "VST"},
      {"Plugin", "Build architecture", "x86_64"},
      {"DAW", "Sample Rate", "44100.000000 Hz"},
      {"DAW", "Buffer Size", "512 samples"},
  };
}

class UsageBench : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(name);
    ASSERT_EQ(GetAnalyticsStoragePath(), dir_ / "Corvane/Corvane Trove");
    analytics::DataStoreSqlite store(StoreFile());
    ASSERT_TRUE(store.Open());
    ASSERT_TRUE(store.SetProperty("clientID", kCid));
  }

  std::unique_ptr<ApplicationAnalytics> MakeHolder(AnalyticsSettings settings = {}) {
    return std::make_unique<ApplicationAnalytics>(GetAnalyticsStoragePath(), kVersion,
                                                  std::move(settings),
                                                  analytics::SystemFacts{"0x0", "en-US"});
  }

  // What the shell reports under the test host.
  static SystemReport HostReport(std::vector<std::string> midiInputs) {
    SystemReport report;
    report.midiInputs = std::move(midiInputs);
    report.operatingSystem = CurrentOperatingSystemName();
    report.hostName = HostNameForReport("Unknown", "/opt/corvane/bin/corvane-host");
    report.pluginType = PluginTypeName(PluginWrapperType::kVst);
    return report;
  }

  std::string StoreFile() const { return GetAnalyticsStoragePath() + ".gai"; }

  // Every stored hit, by row id.
  std::vector<Parameters> Hits() const {
    std::vector<Parameters> hits;
    std::stringstream rows(corvane::test::Sqlite(StoreFile(), "SELECT url FROM hits ORDER BY id;"));
    for (std::string row; std::getline(rows, row);) hits.push_back(DecodeHit(row));
    return hits;
  }
  std::vector<Event> Events() const {
    std::vector<Event> events;
    for (const Parameters& hit : Hits()) {
      if (hit.at("t") == "event") events.push_back({hit.at("ec"), hit.at("ea"), hit.at("el")});
    }
    return events;
  }

  corvane::test::TempDir dir_;
  corvane::test::ScopedEnvironment data_{"XDG_DATA_HOME", dir_.str()};
  corvane::test::ScopedEnvironment config_{"XDG_CONFIG_HOME", dir_ / "config"};
};

}  // namespace corvane::quillfin::test
