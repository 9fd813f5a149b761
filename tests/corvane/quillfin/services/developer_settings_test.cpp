/*
 * Writes developer_settings.json into a temporary data folder, loads it and checks what the
 * getters return. Three outcomes are kept apart: void settings when there is nothing to read, an
 * error with the parser's message when the text is not JSON, and a parsed value otherwise. In each
 * of them a key that is missing or unusable reads as its default, so callers need no check before
 * using a getter. Loaded settings are a snapshot that later edits of the file do not reach.
 */
#include "corvane/quillfin/services/developer_settings.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <map>

#include "corvane/quillfin/services/data_path.h"
#include "support/log_capture.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace corvane::quillfin {
namespace {

// dir_ has to stay the first member, since the other two are initialised from it. The variable is
// set before a test body runs, so LoadDeveloperSettings finds file_ without being given a path.
class DeveloperSettingsTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::ScopedEnvironment environment_{"XDG_DATA_HOME", dir_.str()};
  const std::string file_ = dir_ / "Corvane/Trove/developer_settings.json";
};

// The values a caller sees whenever the file offers nothing usable: used for a missing file, for
// broken JSON and for a root that is not an object.
void ExpectDefaults(const DeveloperSettings& settings) {
  EXPECT_FALSE(settings.GetMainView());
  EXPECT_FALSE(settings.GetDataServer());
  EXPECT_EQ(settings.GetCollectionHost(), "");
  EXPECT_EQ(settings.GetTrackingId(), "UA-00000000-1");
  EXPECT_TRUE(settings.GetHostOverrides().empty());
  EXPECT_EQ(settings.GetDispatchPeriodSeconds(), 120);
}

TEST_F(DeveloperSettingsTest, WithoutAFileTheSettingsAreVoid) {
  const DeveloperSettings settings = LoadDeveloperSettings();
  EXPECT_TRUE(settings.IsVoid());
  // Void settings hold JSON null and no error, which sets them apart from a file that failed to
  // parse.
  EXPECT_EQ(settings.ToJson(), "null");
  EXPECT_EQ(settings.GetError(), std::nullopt);
  ExpectDefaults(settings);
  EXPECT_TRUE(boost::filesystem::is_directory(dir_ / "Corvane/Trove"));
}

TEST_F(DeveloperSettingsTest, EveryKeyIsRead) {
  test::WriteFile(file_, R"({
    "main_view": true, "data_server": true,
    "analytics_collection_host": "127.0.0.1:8080",
    "analytics_tracking_id": "UA-12345-6",
    "analytics_host_overrides": {"http://www.example.com:80": "http://127.0.0.1:9000"},
    "analytics_dispatch_period": 5,
    "unknown": [1, 2]
  })");
  test::LogCapture log;
  const DeveloperSettings settings = LoadDeveloperSettings();
  EXPECT_FALSE(settings.IsVoid());
  EXPECT_TRUE(settings.GetMainView());
  EXPECT_TRUE(settings.GetDataServer());
  EXPECT_EQ(settings.GetCollectionHost(), "127.0.0.1:8080");
  EXPECT_EQ(settings.GetTrackingId(), "UA-12345-6");
  EXPECT_EQ(
      settings.GetHostOverrides(),
      (std::map<std::string, std::string>{{"http://www.example.com:80", "http://127.0.0.1:9000"}}));
  EXPECT_EQ(settings.GetDispatchPeriodSeconds(), 5);
  // An unknown key stays available in the raw value and causes no warning.
  EXPECT_TRUE(settings.GetValue()["unknown"].IsArray());
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(DeveloperSettingsTest, KeysOfTheWrongTypeReadAsTheirDefaultsWithAWarning) {
  test::WriteFile(file_, R"({
    "main_view": "true", "data_server": 1,
    "analytics_collection_host": 7, "analytics_tracking_id": null,
    "analytics_host_overrides": {"http://a:80": "http://b:81", "http://c:80": 3},
    "analytics_dispatch_period": 0
  })");
  test::LogCapture log;
  const DeveloperSettings settings = LoadDeveloperSettings();
  EXPECT_FALSE(settings.GetMainView());
  EXPECT_FALSE(settings.GetDataServer());
  EXPECT_EQ(settings.GetCollectionHost(), "");
  EXPECT_EQ(settings.GetTrackingId(), "UA-00000000-1");
  // One bad entry does not cost the whole map: the pair with a string value stays, and the one
  // with the number 3 is left out.
  EXPECT_EQ(settings.GetHostOverrides(),
            (std::map<std::string, std::string>{{"http://a:80", "http://b:81"}}));
  EXPECT_EQ(settings.GetDispatchPeriodSeconds(), 120);
  // One warning for each bad value: the two switches, the collection host, the tracking id, the
  // single bad override and the period of 0.
  EXPECT_EQ(log.Count(google::GLOG_WARNING, "Application"), 6);
  EXPECT_TRUE(log.Contains(google::GLOG_WARNING,
                           "[Application] The developer setting 'analytics_dispatch_period' is not "
                           "a whole number of seconds from 1; its default is used"));

  // A negative number, a fraction, and 2^32, which is one more than 32 unsigned bits hold; cut to
  // 32 bits it would become 0 instead of giving the default.
  for (const char* text : {"-3", "2.5", "4294967296"}) {
    SCOPED_TRACE(text);
    test::WriteFile(file_, std::string("{\"analytics_dispatch_period\": ") + text + "}");
    EXPECT_EQ(LoadDeveloperSettings().GetDispatchPeriodSeconds(), 120);
  }
  test::WriteFile(file_, "[true]");  // not an object: every key at its default
  ExpectDefaults(LoadDeveloperSettings());
}

// Offsets count bytes from 0, after a byte order mark if there is one. In the last case the
// closing brace, where "tru" breaks off, is byte 17 of the text behind the three-byte mark;
// counted with the mark it would be byte 20.
TEST_F(DeveloperSettingsTest, AFileThatIsNotJsonGivesTheParsersMessage) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {{"{", "Missing a name for object member. (at offset 1)"},
               {"{\"main_view\": true} x",
                "The document root must not be followed by other values. (at offset 20)"},
               {"\xEF\xBB\xBF{\"main_view\": tru}", "Invalid value. (at offset 17)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::WriteFile(file_, c.text);
    const DeveloperSettings settings = LoadDeveloperSettings();
    EXPECT_EQ(settings.GetError(), c.error);
    // The JSON form of failed settings is an object with the message under "error", and the
    // getters still give their defaults.
    EXPECT_EQ(settings.ToJson(), std::string("{\"error\":\"") + c.error + "\"}");
    ExpectDefaults(settings);
  }
  // Deep nesting is only an error, however deep.
  test::WriteFile(file_, std::string(1000000, '['));
  // A parser that called itself for each bracket could run out of stack at a million levels, which
  // would end the process instead of giving an error.
  EXPECT_TRUE(LoadDeveloperSettings().GetError().has_value());
}

// White space alone or a lone byte order mark counts as no content, not as broken JSON. A folder
// in the file's place is no error either.
TEST_F(DeveloperSettingsTest, EmptyFilesAndFoldersOfThatNameGiveVoidSettings) {
  for (const char* text : {"", " \n\t", "\xEF\xBB\xBF"}) {
    test::WriteFile(file_, text);
    EXPECT_TRUE(LoadDeveloperSettings().IsVoid());
  }
  // The file has to go first, because a folder cannot be created under a name that is taken.
  boost::filesystem::remove(file_);
  boost::filesystem::create_directories(file_);
  const DeveloperSettings settings = LoadDeveloperSettings();
  EXPECT_TRUE(settings.IsVoid());
  EXPECT_EQ(settings.GetError(), std::nullopt);
}

// Each load reads the file again, so an edited file counts from the next load on.
TEST_F(DeveloperSettingsTest, EachLoadReadsTheFileAgain) {
  test::WriteFile(file_, R"({"main_view": true})");
  const DeveloperSettings before = LoadDeveloperSettings();
  test::WriteFile(file_, R"({"main_view": false})");
  EXPECT_TRUE(before.GetMainView());
  EXPECT_FALSE(LoadDeveloperSettings().GetMainView());
  EXPECT_EQ(LoadDeveloperSettings().ToJson(), R"({"main_view":false})");
}

}  // namespace
}  // namespace corvane::quillfin
