/*
 * Writes strings through RegistryKey into a JSON file under a temporary XDG_CONFIG_HOME and reads
 * them back. A failed read leaves the caller's string as it was, and a file that does not parse is
 * moved aside by the first write, not by a read.
 */
#include "corvane/quillfin/services/registry_key.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace corvane::quillfin {
namespace {

class RegistryKeyTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::ScopedEnvironment environment_{"XDG_CONFIG_HOME", dir_.str()};
  const std::string file_ = dir_ / "Corvane/Corvane Trove.json";
};

TEST_F(RegistryKeyTest, NonAsciiTextReadsBackAsTheSameUtf8) {
  RegistryKey key;
  ASSERT_TRUE(key.IsOpen());
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, \xB6
  // and the letter d would be read as the single escape \xB6d.
  const std::string text =
      "\xC3\x9C"
      "n\xC3\xAF"
      "c\xC3\xB6"
      "d\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";
  EXPECT_TRUE(key.WriteString("defaultFileDialogFolder", text));
  std::string read = "unchanged";
  // A second key does the reading, so the text cannot come from the first object.
  EXPECT_TRUE(RegistryKey().ReadString("defaultFileDialogFolder", read));
  EXPECT_EQ(read, text);

  read = "unchanged";
  EXPECT_FALSE(key.ReadString("missing", read));
  EXPECT_EQ(read, "unchanged");
}

TEST_F(RegistryKeyTest, ABrokenFileIsKeptAsideWithAWarning) {
  test::WriteFile(file_, "{\"settings\": ");
  RegistryKey key;
  test::LogCapture log;
  std::string read;
  EXPECT_FALSE(key.ReadString("settings", read));
  EXPECT_TRUE(log.Lines().empty());  // reading alone changes and reports nothing

  EXPECT_TRUE(key.WriteString("settings", "{}"));
  EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Application"),
            std::vector<std::string>{"The settings file '" + file_ +
                                     "' could not be read; it was kept as '" + file_ + ".broken'"});
  EXPECT_EQ(test::ReadFile(file_ + ".broken"), "{\"settings\": ");
  // The first write left a readable file, so this one adds no warning.
  EXPECT_TRUE(key.WriteString("settings", "{}"));
  EXPECT_EQ(log.Lines().size(), 1u);
}

}  // namespace
}  // namespace corvane::quillfin
