// What the three drivers share: --help on standard output with status 0, bad arguments as the usage
// line with status 1, and inputs or outputs that fail as one line on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_run.h"
#include "support/temp_dir.h"

namespace corvane::tools {
namespace {

using DriverRun = test::CommandRun;

// GoogleTest builds a new fixture object for each test, so each test works with its own dir.
class Drivers : public testing::Test {
 protected:
  // The driver's path is quoted here, but arguments go into the command as written, so a test
  // quotes its own file paths.
  DriverRun Start(const std::string& driver, const std::string& arguments,
                  const std::string& output = "") {
    return test::RunCommand(
        dir, test::Quoted(std::string(CORVANE_TOOLS_DIR) + "/" + driver) + " " + arguments, output);
  }

  test::TempDir dir;
};

// usage has to equal the driver's own usage text exactly, because the tests compare it with what
// the driver prints.
struct Driver {
  const char* name;
  const char* usage;
};
const Driver kDrivers[] = {
    {"corvane-analyse", "usage: corvane-analyse [--bpm-tag BPM] [--block FRAMES] FILE"},
    {"corvane-decode", "usage: corvane-decode [--start FRAME] [--frames N] [--block FRAMES] FILE"},
    {"corvane-render", "usage: corvane-render [--rt-check] SCORE.json OUT.wav"},
};

TEST_F(Drivers, HelpGoesToStandardOutputWithStatusZero) {
  for (const Driver& d : kDrivers) {
    // The last case has one file too many for corvane-analyse and corvane-decode, yet --help still
    // wins over that error.
    for (const char* arguments : {"--help", "--help a.wav", "a.wav --help b.wav"}) {
      SCOPED_TRACE(std::string(d.name) + " " + arguments);
      const DriverRun run = Start(d.name, arguments);
      EXPECT_EQ(run.status, 0);
      // rfind from position 0 can match only at the start, so this checks that the output begins
      // with the usage line.
      EXPECT_EQ(run.out.rfind(std::string(d.usage) + "\n", 0), 0u) << run.out;
      EXPECT_NE(run.out.find("Exit status: 0"), std::string::npos) << run.out;
      EXPECT_EQ(run.err, "");
    }
  }
}

TEST_F(Drivers, BadArgumentsAreTheUsageLineWithStatusOne) {
  for (const Driver& d : kDrivers) {
    // For corvane-analyse and corvane-decode these are, in turn, no FILE, an unknown option, a
    // bare "--", which is looked up as an option and not taken as an end marker, and an option
    // without its value.
    for (const char* arguments : {"", "--bogus a.wav", "-- a.wav", "--block"}) {
      SCOPED_TRACE(std::string(d.name) + " " + arguments);
      const DriverRun run = Start(d.name, arguments);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, std::string(d.usage) + "\n");
    }
  }
  // The render driver takes its option before the files, once.
  for (const char* arguments :
       {"a.json --rt-check b.wav", "--rt-check --rt-check a.json b.wav", "a.json b.wav c.wav"}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(Start("corvane-render", arguments).status, 1);
  }
}

TEST_F(Drivers, AFolderGivenAsTheInputIsRefusedInOneLine) {
  ASSERT_EQ(test::Run("mkdir '" + (dir / "in.wav") + "'"), 0);
  const std::string folder = "'" + (dir / "in.wav") + "'";
  DriverRun run = Start("corvane-render", folder + " '" + (dir / "out.wav") + "'");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "corvane-render: cannot read score '" + (dir / "in.wav") + "': Is a directory\n");
  // corvane-analyse logs errors only, so its standard error can be compared whole; corvane-decode
  // keeps warnings, so its text is searched instead.
  run = Start("corvane-analyse", folder);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "corvane-analyse: '" + (dir / "in.wav") + "' does not decode\n");
  // An invalid decoder still gets its JSON line, but no Read runs, so standard output stays empty.
  run = Start("corvane-decode", folder);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  // The decoder's warning, then its answers.
  EXPECT_NE(run.err.find("Could not read '" + (dir / "in.wav") + "'."), std::string::npos);
  EXPECT_NE(run.err.find("{\"valid\": false"), std::string::npos) << run.err;
}

TEST_F(Drivers, OutputThatCannotBeWrittenIsOneErrorLine) {
  // 0.2 seconds at 44100 Hz are 8820 frames, which corvane-decode would write as 70560 bytes.
  ASSERT_EQ(test::Run("sox -n -r 44100 -b 16 -c 2 '" + (dir / "a.wav") + "' synth 0.2 sine 440"),
            0);
  test::WriteFile(dir / "score.json", R"({"rate": 44100, "block": 512, "seconds": 0.1})");
  const std::string wav = "'" + (dir / "a.wav") + "'";
  struct Case {
    const char* driver;
    std::string arguments;
    int status;
    std::string line;
  };
  // /dev/full fails writes as a full disk does. corvane-render meets it as its OUT.wav, hence
  // status 2 and not 1. corvane-decode returns before its JSON line when output fails, which keeps
  // standard error to one line.
  const Case cases[] = {
      {"corvane-decode", wav, 1,
       "corvane-decode: cannot write the samples to standard output: No space left on device"},
      {"corvane-analyse", wav, 1, "corvane-analyse: cannot write the result to standard output"},
      {"corvane-render", "'" + (dir / "score.json") + "' /dev/full", 2,
       "corvane-render: cannot write '/dev/full'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver);
    const DriverRun run = Start(c.driver, c.arguments, "/dev/full");
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.line + "\n");
  }
}

}  // namespace
}  // namespace corvane::tools
