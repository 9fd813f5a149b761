// corvane-host with the real CorvaneTrove.so: what a scan reads, and renders that sound where
// they should, allocate nothing on the render thread, repeat bit for bit, and carry the state
// across runs.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "corvane/quillfin/parameters/golden_parameters.h"
#include "support/temp_dir.h"
#include "tools/corvane-host/host_run.h"

namespace corvane::host {
namespace {

// Each test runs the built host as a separate process in a fresh temporary folder, then checks
// three things it leaves behind: the exit status, the JSON on standard output and the files
// written. RunHost starts the process and ParseJson reads its output. The scan tests compare the
// plug-in's identity, buses and parameters with fixed tables. The render tests look at bus levels,
// saved states and WAV hashes. A test may start several runs, and these share the folder, so a
// state saved by one can be restored by the next and their outputs need different names.
class HostWithPlugin : public testing::Test {
 protected:
  // No --plugin is passed here, so the host picks the plug-in itself. File names in the arguments
  // may be relative, because the command runs inside the test's folder.
  HostRun Start(const std::string& arguments, const std::string& environment = "") {
    return RunHost(dir, arguments, environment);
  }
  // A short song: clicks on the beats of 120 BPM under plucked chords, as the demo is made.
  std::string Song() {
    // Built on first use and then reused, so all runs of one test read the same file. A click of
    // 0.03 s plus 0.47 s of padding is 0.5 s, one beat at 120 BPM. Repeated 15 times it gives 16
    // beats, or 8 s, which matches four chords of 2 s. The -R flag makes sox's random numbers
    // repeatable and -D turns dithering off.
    const std::string song = dir / "song.wav";
    if (test::Run("test -e " + test::Quoted(song)) != 0) {
      test::MustRun(
          "cd " + test::Quoted(dir.str()) +
          " && sox -R -D -n -r 44100 -c 2 -b 16 beat.wav synth 0.03 sine 1046.5 vol 0.6 "
          "pad 0 0.47 && sox -R -D -n -r 44100 -c 2 -b 16 chord.wav synth 2 pluck 130.81 "
          "pluck 164.81 pluck 196 pluck 261.63 vol 0.2 && sox -R -D beat.wav beats.wav "
          "repeat 15 && sox -R -D chord.wav chords.wav repeat 3 && sox -R -D -m beats.wav "
          "chords.wav song.wav");
    }
    return song;
  }
  // Cutting to 64 characters drops the file name that sha256sum prints after the digest; with it,
  // equal files under different paths would compare unequal. Each call overwrites the same scratch
  // file.
  std::string Sha(const std::string& file) {
    test::MustRun("sha256sum " + test::Quoted(dir / file) + " | cut -c1-64 > " +
                  test::Quoted(dir / "sha"));
    return test::ReadFile(dir / "sha");
  }

  test::TempDir dir;
};

std::vector<std::string> BusNames(const rapidjson::Value& buses) {
  std::vector<std::string> names;
  for (const auto& bus : buses.GetArray()) names.push_back(bus["name"].GetString());
  return names;
}

TEST_F(HostWithPlugin, BusesFollowTheHostsName) {
  // Both lists start with "main", but the second has no "1": it goes from "main" straight to "2".
  // That makes 17 names against 16.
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
    // Every bus is stereo, so 17 names need 34 outputs and 16 names need 32.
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
    // Golden rows count from 1 and the JSON array from 0, so row 1 is checked against
    // parameters[0]. The size assertion above must hold first, or this index could run past the
    // array.
    const rapidjson::Value& p = parameters[static_cast<rapidjson::SizeType>(row.row - 1)];
    EXPECT_EQ(p["index"].GetInt(), row.row - 1);
    EXPECT_EQ(std::string(p["id"].GetString()), row.id);
    EXPECT_EQ(std::string(p["name"].GetString()), row.name);
    EXPECT_EQ(std::string(p["label"].GetString()), row.label);
    // The JSON number is read as a double and narrowed before the exact comparison. A double 0.1
    // differs from 0.1f until it is cast.
    EXPECT_EQ(static_cast<float>(p["min"].GetDouble()), row.min);
    EXPECT_EQ(static_cast<float>(p["max"].GetDouble()), row.max);
    EXPECT_EQ(static_cast<float>(p["step"].GetDouble()), row.step);
    EXPECT_EQ(static_cast<float>(p["default"].GetDouble()), row.defaultValue);
    // Rows without a golden text skip this check.
    if (!row.defaultText.empty()) {
      EXPECT_EQ(std::string(p["default_text"].GetString()), row.defaultText);
    }
    const double normalised = p["default_normalised"].GetDouble();
    EXPECT_TRUE(normalised >= 0.0 && normalised <= 1.0) << normalised;
  }
}

TEST_F(HostWithPlugin, StateRoundTripsAndAProjectWithoutSongIsSilent) {
  // An empty state given without --song must also keep the demo song away, which is why the
  // summary's song is null below.
  test::WriteFile(dir / "empty.state", "");
  HostRun run = Start(
      "render --state empty.state --seconds 1 --out a --save-state a.state --command " +
      test::Quoted(
          R"({"name":"SetData","endpoint":"application.project.Quantize","parameters":{"data":true}})"));
  ASSERT_EQ(run.status, 0) << run.err;
  // The command changed the project before it was saved, so the round trip below carries a value
  // that was set on purpose.
  const std::string saved = test::ReadFile(dir / "a.state");
  EXPECT_NE(saved.find("\"Quantize\":true"), std::string::npos) << saved;
  rapidjson::Document summary = ParseJson(run.out);
  EXPECT_TRUE(summary["song"].IsNull());
  ASSERT_EQ(summary["buses"].Size(), 17u);
  for (const auto& bus : summary["buses"].GetArray()) EXPECT_EQ(bus["peak"].GetDouble(), 0.0);
  // Restored in a new run and saved again: the same bytes.
  run = Start("render --state a.state --seconds 1 --out b --save-state b.state");
  ASSERT_EQ(run.status, 0) << run.err;
  // Compared inside EXPECT_TRUE, so a mismatch doesn't print both states.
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
  // The host quotes the plug-in's own answer in its error text, and the summary is still printed
  // with that answer in its commands.
  EXPECT_NE(run.err.find("was answered {\"type\":\"COMMAND_NOT_FOUND\""), std::string::npos)
      << run.err;
  const rapidjson::Document summary = ParseJson(run.out);
  EXPECT_EQ(std::string(summary["commands"][0]["type"].GetString()), "COMMAND_NOT_FOUND");
  EXPECT_TRUE(summary["buses"][0]["file"].IsNull());
  EXPECT_NE(test::Run("test -e " + test::Quoted(dir / "a")), 0);  // no WAV written
}

TEST_F(HostWithPlugin, RenderSoundsOnTheMainBusOnlyAndRepeatsBitForBit) {
  // All five song renders share these flags, so only the pacing, the idle delay and the extra
  // outputs differ between them.
  const std::string song = "--song " + test::Quoted(Song()) + " --seconds 3";
  // Counted on the render thread from the second block on: nothing allocated or freed there.
  HostRun run = Start("render " + song + " --out a --save-state a.state --rt-check");
  ASSERT_EQ(run.status, 0) << run.err;
  const rapidjson::Document summary = ParseJson(run.out);
  // The "rt" object appears only with --rt-check, so its presence is asserted before its counters
  // are read.
  ASSERT_TRUE(summary.HasMember("rt")) << run.out;
  EXPECT_EQ(summary["rt"]["allocations"].GetInt(), 0);
  EXPECT_EQ(summary["rt"]["frees"].GetInt(), 0);
  EXPECT_EQ(summary["song"]["content_status"].GetInt(), 0);
  EXPECT_GE(summary["pads"].Size(), 1u);
  const rapidjson::Value& buses = summary["buses"];
  ASSERT_EQ(buses.Size(), 17u);
  EXPECT_GT(buses[0]["rms"].GetDouble(), 1e-3);
  // Starts at 1 to skip the main bus, which has just been shown to sound.
  for (rapidjson::SizeType b = 1; b < buses.Size(); ++b) {
    SCOPED_TRACE(buses[b]["name"].GetString());
    EXPECT_EQ(buses[b]["peak"].GetDouble(), 0.0);  // exactly silent
  }
  // The same flags again, with idle calls 30 ms late, and paced at the rate: the same samples.
  ASSERT_EQ(Start("render " + song + " --out b").status, 0);
  ASSERT_EQ(Start("render " + song + " --out c", "CORVANE_HOST_IDLE_DELAY_MS=30").status, 0);
  ASSERT_EQ(Start("render " + song + " --out d --realtime").status, 0);
  ASSERT_EQ(Start("render " + song + " --out e --realtime", "CORVANE_HOST_IDLE_DELAY_MS=30").status,
            0);
  const std::string main = Sha("a/main.wav");
  EXPECT_EQ(Sha("b/main.wav"), main);
  EXPECT_EQ(Sha("c/main.wav"), main);
  // The two paced runs are compared with each other, not with the hash of the unpaced ones.
  EXPECT_EQ(Sha("e/main.wav"), Sha("d/main.wav"));
  // A saved state restored in a new run and saved again gives the same bytes.
  run = Start("render --state a.state --seconds 1 --out f --save-state f.state");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(test::ReadFile(dir / "f.state") == test::ReadFile(dir / "a.state"));
  // Without this, two empty files would pass the comparison above.
  EXPECT_FALSE(test::ReadFile(dir / "a.state").empty());
}

TEST_F(HostWithPlugin, SliceOnOutputChannelThreeSoundsOnlyInBusThree) {
  // One note on pad 0 (note 36) at beat 0, a beat long.
  test::WriteFile(dir / "pad0.mid",
                  std::string("MThd\0\0\0\x06\0\0\0\x01\x01\xe0MTrk\0\0\0\x0d\0\x90\x24\x64\x83\x60"
                              "\x80\x24\0\0\xff\x2f\0",
                              35));
  // Explicit commands take the place of the host's default auto-set, so the test sends
  // AutoSetSlices itself. It comes first so that pad 0 has a slice when the second command sets
  // its output channel.
  const HostRun run = Start(
      "render --song " + test::Quoted(Song()) + " --seconds 1 --midi pad0.mid --command " +
      test::Quoted(
          R"({"name":"AutoSetSlices","endpoint":"application.project.sourceSong.slicePalette","parameters":{}})") +
      " --command " +
      test::Quoted(
          R"({"name":"SetData","endpoint":"application.project.sourceSong.slicePalette.slicePad[0].slice.OutputChannel","parameters":{"data":3}})"));
  ASSERT_EQ(run.status, 0) << run.err;
  const rapidjson::Document summary = ParseJson(run.out);
  ASSERT_GE(summary["pads"].Size(), 1u);
  EXPECT_EQ(summary["pads"][0]["pad"].GetInt(), 0);
  EXPECT_EQ(summary["pads"][0]["output"].GetInt(), 3);
  for (const auto& bus : summary["buses"].GetArray()) {
    const std::string name = bus["name"].GetString();
    SCOPED_TRACE(name);
    // The main bus falls into the silent branch too, so the slice has to move to bus 3 and not
    // merely be copied there.
    if (name == "3") {
      EXPECT_GT(bus["rms"].GetDouble(), 1e-3);
    } else {
      EXPECT_EQ(bus["peak"].GetDouble(), 0.0);
    }
  }
}

TEST_F(HostWithPlugin, DemoSongFillsAtLeastEightPads) {
  // With neither --song nor --state the host renders its own demo song, whose length must be
  // exactly 30 s.
  const HostRun run = Start("render --seconds 2");
  ASSERT_EQ(run.status, 0) << run.err;
  const rapidjson::Document summary = ParseJson(run.out);
  EXPECT_GE(summary["pads"].Size(), 8u);
  EXPECT_EQ(summary["song"]["length"].GetDouble(), 30.0);
  EXPECT_GT(summary["buses"][0]["rms"].GetDouble(), 1e-3);
}

}  // namespace
}  // namespace corvane::host
