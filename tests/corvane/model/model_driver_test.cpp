// corvane-model run from outside, as the checks of its contract run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "corvane/model/project_schema.h"
#include "stored_project.h"
#include "support/command_run.h"
#include "support/temp_dir.h"

namespace corvane::quillfin::model {
namespace {

using Outcome = corvane::test::CommandRun;

// Feeds the lines to the tool's standard input from a file in the test's folder. The folder
// outlives the run, so a test can read what the tool wrote there.
Outcome RunDriver(const corvane::test::TempDir& dir, const std::string& input) {
  corvane::test::WriteFile(dir / "input", input);
  return corvane::test::RunCommand(dir, corvane::test::Quoted(CORVANE_MODEL_TOOL) + " < " +
                                            corvane::test::Quoted(dir / "input"));
}

// The order of the lines matters: the untouched project is saved first so that the final restore
// has a file to load, and the dump comes after SetData, while there is a step to undo.
TEST(ModelDriver, AnswersEachLine) {
  corvane::test::TempDir dir;
  const Outcome outcome = RunDriver(
      dir,
      "save " + (dir / "empty.json") +
          "\n"
          R"({"endpoint":"application.project.Quantize","name":"SetData","parameters":{"data":true}})"
          "\n"
          R"({"endpoint":"application.project","name":"SetQuantize","parameters":{"quantize":1}})"
          "\nsave " +
          (dir / "quantized.json") + "\nschema " + (dir / "schema.json") + "\ndump " +
          (dir / "dump.json") + "\nrestore " + (dir / "empty.json") + "\n");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // Execution times are whole milliseconds, above 0 on a busy machine.
  const std::string answers = std::regex_replace(
      outcome.out, std::regex(R"("execution_time":\d+\})"), R"("execution_time":0})");
  // The second save is one byte shorter because "true" replaces "false": 102 against 101. The
  // pattern above matches digits only, so an execution time of -1 would stay in the text and fail
  // here. The dump's size is taken from the file it wrote instead of being fixed.
  EXPECT_EQ(answers,
            "{\"save\":{\"bytes\":102}}\n"
            "{\"type\":\"SUCCESS\",\"error\":\"\",\"execution_time\":0}\n"
            "{\"type\":\"INVALID_COMMAND\",\"error\":\"SetQuantize command has to specify "
            "quantize parameter\",\"execution_time\":0}\n"
            "{\"save\":{\"bytes\":101}}\n"
            "{\"schema\":{\"bytes\":3122,\"crc32\":4007300607}}\n"
            "{\"dump\":{\"bytes\":" +
                std::to_string(corvane::test::ReadFile(dir / "dump.json").size()) +
                "}}\n"
                "{\"restore\":{\"status\":0,\"replaced\":true}}\n");
  EXPECT_EQ(
      corvane::test::ReadFile(dir / "empty.json"),
      R"({"project":{"Version":32,"VaporwaveWaveformsActive":false,"VelocitySensitive":false,"Quantize":false}})");
  EXPECT_NE(corvane::test::ReadFile(dir / "quantized.json").find("\"Quantize\":true"),
            std::string::npos);
  const std::string dump = corvane::test::ReadFile(dir / "dump.json");
  // rfind from position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(dump.rfind("{\"application\":{\"SupportedAudioFileExtensions\":[],", 0), 0u);
  EXPECT_NE(dump.find("\"OutputChannelCount\":16"), std::string::npos);
  // Transient values appear in a dump, although a save leaves them out.
  EXPECT_NE(dump.find("\"UndoAvailable\":true"), std::string::npos);
  EXPECT_EQ(dump.find("\"ids\""), std::string::npos);
  // Computed afresh from the file's bytes, so it covers what was written and not only what the
  // tool answered.
  EXPECT_EQ(ProjectSchema::Crc32(corvane::test::ReadFile(dir / "schema.json")),
            ProjectSchema::kSchemaCrc32);
}

// Neither restore ends the run: a schema mismatch and a newer version are reported in the answers,
// and the exit status stays 0.
TEST(ModelDriver, SchemaMessagesGoToStandardError) {
  corvane::test::TempDir dir;
  InstanceModel writer;
  test::FillFullProject(writer.GetProject());
  std::string text = writer.SaveState();
  // Drops the last pad and closes what the cut left open: the pad list, then palette, song,
  // project and document. The list is then one pad short, which breaks the schema's minItems.
  text.erase(text.rfind(",{\"Favourite\""), std::string::npos);
  text += "]}}}}";
  corvane::test::WriteFile(dir / "short.json", text);
  corvane::test::WriteFile(dir / "newer.json", R"({"project":{"Version":99}})");
  const Outcome outcome =
      RunDriver(dir, "restore " + (dir / "short.json") + "\nrestore " + (dir / "newer.json") +
                         "\nsave " + (dir / "kept.json") + "\n");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // Status 1 still replaces the project, while status 2 does not.
  EXPECT_EQ(outcome.out,
            "{\"restore\":{\"status\":1,\"replaced\":true}}\n"
            "{\"restore\":{\"status\":2,\"replaced\":false}}\n"
            "{\"save\":{\"bytes\":26}}\n");
  EXPECT_NE(outcome.err.find("ERROR: Invalid keyword: minItems\n"), std::string::npos)
      << outcome.err;
  // After the refused restore, a save gives back the newer text unchanged, all 26 bytes of it.
  EXPECT_EQ(corvane::test::ReadFile(dir / "kept.json"), R"({"project":{"Version":99}})");
}

TEST(ModelDriver, BadLinesAndFilesEndTheRunWithStatusTwo) {
  corvane::test::TempDir dir;
  // An unknown word, a missing file, a missing folder, a missing path, and a path below a plain
  // file, where nothing can be created whatever rights the test runs with.
  const std::string cases[] = {
      "hello\n",
      "restore " + (dir / "missing.json") + "\n",
      "save " + (dir / "no/folder/x.json") + "\n",
      "save\n",
      "schema /proc/version/x\n",
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(input);
    // The bad line stands between two good saves; a single answer on standard output shows that
    // the run ended before the second.
    const Outcome outcome = RunDriver(
        dir, "save " + (dir / "first.json") + "\n" + input + "save " + (dir / "after.json") + "\n");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "{\"save\":{\"bytes\":102}}\n");
    // One line break on standard error means one message for the line that failed.
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  }
  // Input without lines is no error.
  EXPECT_EQ(RunDriver(dir, "").status, 0);
}

}  // namespace
}  // namespace corvane::quillfin::model
