// corvane-host with the real CorvaneTrove.so: what a scan reads, and renders of a project
// without a song.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "corvane/quillfin/parameters/golden_parameters.h"
#include "support/temp_dir.h"
#include "tools/corvane-host/host_run.h"

namespace corvane::host {
namespace {

class HostWithPlugin : public testing::Test {
 protected:
  HostRun Start(const std::string& arguments, const std::string& environment = "") {
    return RunHost(dir, arguments, environment);
  }
  test::TempDir dir;
};

std::vector<std::string> BusNames(const rapidjson::Value& buses) {
  std::vector<std::string> names;
  for (const auto& bus : buses.GetArray()) names.push_back(bus["name"].GetString());
  return names;
}

TEST_F(HostWithPlugin, BusesFollowTheHostsName) {
  std::vector<std::string> others = {"main"}, live = {"main"};
  for (int i = 1; i <= 16; ++i) others.push_back(std::to_string(i));
  for (int i = 2; i <= 16; ++i) live.push_back(std::to_string(i));
  const std::pair<const char*, const std::vector<std::string>*> hosts[] = {
      {"", &others},
      {"--host-name 'Ableton Live 11'", &live},
      {"--host-name 'Logic Pro'", &live},
      {"--host-name Reaper", &others}};
  for (const auto& [flag, names] : hosts) {
    SCOPED_TRACE(flag);
    const HostRun run = Start(std::string("scan ") + flag);
    ASSERT_EQ(run.status, 0) << run.err;
    const rapidjson::Document scan = ParseJson(run.out);
    EXPECT_EQ(std::string(scan["unique_id"].GetString()), "Trov");
    EXPECT_EQ(std::string(scan["name"].GetString()), "Corvane Trove");
    EXPECT_EQ(std::string(scan["vendor"].GetString()), "Corvane");
    EXPECT_EQ(scan["inputs"].GetInt(), 0);
    EXPECT_EQ(scan["outputs"].GetInt(), static_cast<int>(names->size() * 2));
    EXPECT_EQ(BusNames(scan["buses"]), *names);
    for (const auto& bus : scan["buses"].GetArray()) EXPECT_EQ(bus["channels"].GetInt(), 2);
  }
}

TEST_F(HostWithPlugin, ScanReadsTheParameterTable) {
  const HostRun run = Start("scan");
  ASSERT_EQ(run.status, 0) << run.err;
  const rapidjson::Document scan = ParseJson(run.out);
  const std::vector<test::GoldenParameter> golden = test::GoldenParameters();
  const rapidjson::Value& parameters = scan["parameters"];
  ASSERT_EQ(parameters.Size(), golden.size());
  for (const test::GoldenParameter& row : golden) {
    SCOPED_TRACE(row.id);
    const rapidjson::Value& p = parameters[static_cast<rapidjson::SizeType>(row.row - 1)];
    EXPECT_EQ(p["index"].GetInt(), row.row - 1);
    EXPECT_EQ(std::string(p["id"].GetString()), row.id);
    EXPECT_EQ(std::string(p["name"].GetString()), row.name);
    EXPECT_EQ(std::string(p["label"].GetString()), row.label);
    EXPECT_EQ(static_cast<float>(p["min"].GetDouble()), row.min);
    EXPECT_EQ(static_cast<float>(p["max"].GetDouble()), row.max);
    EXPECT_EQ(static_cast<float>(p["step"].GetDouble()), row.step);
    EXPECT_EQ(static_cast<float>(p["default"].GetDouble()), row.defaultValue);
    if (!row.defaultText.empty()) {
      EXPECT_EQ(std::string(p["default_text"].GetString()), row.defaultText);
    }
    const double normalised = p["default_normalised"].GetDouble();
    EXPECT_TRUE(normalised >= 0.0 && normalised <= 1.0) << normalised;
  }
}

TEST_F(HostWithPlugin, StateRoundTripsAndAProjectWithoutSongIsSilent) {
  test::WriteFile(dir / "empty.state", "");
  HostRun run = Start(
      "render --state empty.state --seconds 1 --out a --save-state a.state --command " +
      test::Quoted(
          R"({"name":"SetData","endpoint":"application.project.Quantize","parameters":{"data":true}})"));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string saved = test::ReadFile(dir / "a.state");
  EXPECT_NE(saved.find("\"Quantize\":true"), std::string::npos) << saved;
  rapidjson::Document summary = ParseJson(run.out);
  EXPECT_TRUE(summary["song"].IsNull());
  ASSERT_EQ(summary["buses"].Size(), 17u);
  for (const auto& bus : summary["buses"].GetArray()) EXPECT_EQ(bus["peak"].GetDouble(), 0.0);
  // Restored in a new run and saved again: the same bytes.
  run = Start("render --state a.state --seconds 1 --out b --save-state b.state");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(test::ReadFile(dir / "b.state") == saved);
  // A state the plug-in refuses is no error: it keeps its project.
  test::WriteFile(dir / "bad.state", "not a project");
  EXPECT_EQ(Start("render --state bad.state --seconds 0 --out c").status, 0);
}

TEST_F(HostWithPlugin, ACommandNotAnsweredSuccessIsBadInput) {
  test::WriteFile(dir / "empty.state", "");
  const HostRun run =
      Start("render --state empty.state --seconds 1 --out a --command " +
            test::Quoted(R"({"name":"Bogus","endpoint":"application.project","parameters":{}})"));
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("was answered {\"type\":\"COMMAND_NOT_FOUND\""), std::string::npos)
      << run.err;
  const rapidjson::Document summary = ParseJson(run.out);
  EXPECT_EQ(std::string(summary["commands"][0]["type"].GetString()), "COMMAND_NOT_FOUND");
  EXPECT_TRUE(summary["buses"][0]["file"].IsNull());
  EXPECT_NE(test::Run("test -e " + test::Quoted(dir / "a")), 0);  // no WAV written
}

}  // namespace
}  // namespace corvane::host
