/*
 * Follows the settings group between memory and the "settings" string of a RegistryKey. Load fills
 * a group from the stored text and makes UploadCrashes equal to UploadAnalytics; KeepStored then
 * writes the group back at once and after each change, until the owning DataConnection drops its
 * handles. The tests load before they connect, so that stored values are read before the defaults
 * could overwrite them. Each test has its own settings folder, and text that cannot be used leaves
 * the defaults in place.
 */
#include "corvane/quillfin/services/stored_settings.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <memory>

#include "corvane/data/serialization/data_group_serialization_json.h"
#include "support/log_capture.h"
#include "support/scoped_environment.h"
#include "support/settings_group.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace corvane::quillfin {
namespace {

constexpr const char* kInconsistency =
    "Found usage data settings inconsistency, setting value to: ";

using test::MakeSettingsGroup;
using test::SettingsSwitch;

int KeyDisplayMode(const data::DataGroup& settings) {
  return dynamic_cast<data::DataValue<int>*>(settings.FindDataValue("KeyDisplayMode"))->Get();
}

// Counts the times a file in a folder is replaced whole: each replacement writes a temporary file
// of its own name beside it (the kernel merges repeated events of one name).
class ReplacementCounter {
 public:
  // The folder must exist by now, as the watch is set on it. Reads must not block, because Count
  // drains what is there and then has to return. Only the closing of a written file is watched, so
  // the rename that follows does not count a second time.
  explicit ReplacementCounter(const std::string& folder)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE);
  }
  ~ReplacementCounter() { ::close(fd_); }
  // Returns the total since construction, not since the last call: 3 after connecting and two more
  // changes give 5.
  int Count(const std::string& name) {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      // One read can deliver several events of different lengths. Each is a header followed by len
      // bytes of name, so the step to the next event has to add both.
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // The dot after the name picks out temporary files: "Corvane Trove.json." followed by more
        // text matches, while the settings file itself does not. Searching backwards from position
        // 0 tests for a prefix.
        if (event->len > 0 && std::string(event->name).rfind(name + ".", 0) == 0) ++count_;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return count_;
  }

 private:
  int fd_;
  int count_ = 0;
};

// dir_ must come before the members built from it. The serializer is shared by all loads and
// stores of a test, and application_ is the identity under which Load changes values.
class StoredSettingsTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::ScopedEnvironment environment_{"XDG_CONFIG_HOME", dir_.str()};
  const std::string folder_ = dir_ / "Corvane";
  data::DataGroupSerializationJSON serializer_{nullptr, false, false};
  data::CallerID application_;
};

TEST_F(StoredSettingsTest, FirstStartKeepsTheDefaultsAndStoresThemThreeTimes) {
  RegistryKey key;
  const StoredSettings stored(key, serializer_);
  auto settings = MakeSettingsGroup();
  test::LogCapture log;
  stored.Load(*settings, application_);
  EXPECT_TRUE(SettingsSwitch(*settings, "UploadCrashes").Get());
  EXPECT_TRUE(SettingsSwitch(*settings, "UploadAnalytics").Get());
  EXPECT_EQ(KeyDisplayMode(*settings), 0);
  EXPECT_TRUE(log.Lines().empty());

  ReplacementCounter replacements(folder_);
  data::DataConnection owner;
  std::vector<bool> heard;
  stored.KeepStored(owner, *settings, [&](bool upload) { heard.push_back(upload); });
  // KeepStored alone causes three writes, before any setting has changed, and reports the current
  // upload consent once.
  EXPECT_EQ(replacements.Count("Corvane Trove.json"), 3);
  EXPECT_EQ(heard, std::vector<bool>{true});
  std::string text;
  ASSERT_TRUE(RegistryKey().ReadString("settings", text));
  EXPECT_EQ(text, serializer_.Serialize(*settings));
  EXPECT_NE(text.find("\"UploadAnalytics\":true"), std::string::npos) << text;

  // Every change is stored at once.
  const data::CallerID editor;
  // The editor is a caller of its own, as a change made from elsewhere in the program would be.
  SettingsSwitch(*settings, "UploadAnalytics").Set(false, &editor);
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
  dynamic_cast<data::DataValue<int>*>(settings->FindDataValue("KeyDisplayMode"))->Set(2, &editor);
  EXPECT_EQ(replacements.Count("Corvane Trove.json"), 5);
  auto reloaded = MakeSettingsGroup();
  stored.Load(*reloaded, application_);
  EXPECT_FALSE(SettingsSwitch(*reloaded, "UploadAnalytics").Get());
  EXPECT_EQ(KeyDisplayMode(*reloaded), 2);

  // Once the owner lets go of the group nothing more is stored.
  owner.DropHandles(settings.get());
  SettingsSwitch(*settings, "UploadCrashes").Set(false, &editor);
  EXPECT_EQ(replacements.Count("Corvane Trove.json"), 5);
}

// UploadAnalytics decides and UploadCrashes is made to follow, in either direction. In the last
// case UploadAnalytics is not stored and keeps its default of true, so the stored false for
// UploadCrashes is raised to true with a warning.
TEST_F(StoredSettingsTest, CrashReportsFollowTheUsageReportsConsent) {
  const struct {
    const char* stored;
    bool crashes;
    bool analytics;
    const char* warning;  // empty when none
  } cases[] = {
      {R"({"settings":{"KeyDisplayMode":2,"UploadCrashes":false,"UploadAnalytics":true}})", true,
       true, "true"},
      {R"({"settings":{"KeyDisplayMode":2,"UploadCrashes":true,"UploadAnalytics":false}})", false,
       false, "false"},
      {R"({"settings":{"KeyDisplayMode":2,"UploadCrashes":false,"UploadAnalytics":false}})", false,
       false, ""},
      {R"({"settings":{"KeyDisplayMode":2,"UploadCrashes":false}})", true, true, "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    RegistryKey key;
    ASSERT_TRUE(key.WriteString("settings", c.stored));
    auto settings = MakeSettingsGroup();
    std::vector<bool> crashesHeard;  // changes the application itself makes reach others only
    const data::CallerID observer;
    std::vector<std::unique_ptr<data::CallbackHandleBase>> handles;
    SettingsSwitch(*settings, "UploadCrashes")
        .AddCallback(
            handles, [&](const bool& value) { crashesHeard.push_back(value); }, &observer);
    // Drops anything reported while the callback was being added, so that only what Load causes is
    // compared.
    crashesHeard.clear();

    test::LogCapture log;
    StoredSettings(key, serializer_).Load(*settings, application_);
    EXPECT_EQ(SettingsSwitch(*settings, "UploadCrashes").Get(), c.crashes);
    EXPECT_EQ(SettingsSwitch(*settings, "UploadAnalytics").Get(), c.analytics);
    EXPECT_EQ(KeyDisplayMode(*settings), 2);
    const std::vector<std::string> expected =
        *c.warning ? std::vector<std::string>{kInconsistency + std::string(c.warning)}
                   : std::vector<std::string>{};
    EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Application"), expected);
    // The observer hears the correction but not the reading: in the first case false is read and
    // true set afterwards, yet only true arrives. The third case also replaces the default true by
    // false, without a call.
    EXPECT_EQ(crashesHeard, *c.warning ? std::vector<bool>{c.crashes} : std::vector<bool>{});
  }
}

// In turn: usable text under a type other than REG_SZ, text that breaks off, and valid JSON that
// is an array instead of an object. The first would switch both reports off if its type were
// ignored.
TEST_F(StoredSettingsTest, StoredTextOfAnotherTypeOrThatDoesNotReadLeavesTheDefaults) {
  for (
      const char* file :
      {R"({"settings": {"type": "REG_DWORD", "data": "{\"settings\":{\"UploadCrashes\":false,\"UploadAnalytics\":false}}"}})",
       R"({"settings": {"type": "REG_SZ", "data": "{\"settings\":"}})",
       R"({"settings": {"type": "REG_SZ", "data": "[1, 2]"}})"}) {
    SCOPED_TRACE(file);
    test::WriteFile(folder_ + "/Corvane Trove.json", file);
    RegistryKey key;
    auto settings = MakeSettingsGroup();
    test::LogCapture log;
    StoredSettings(key, serializer_).Load(*settings, application_);
    EXPECT_TRUE(SettingsSwitch(*settings, "UploadCrashes").Get());
    EXPECT_TRUE(SettingsSwitch(*settings, "UploadAnalytics").Get());
    EXPECT_EQ(log.Count(google::GLOG_WARNING, "Application"), 0);
  }
}

// As a user who may not write the settings folder: the defaults, and storing fails quietly.
TEST_F(StoredSettingsTest, AnUnwritableFolderGivesTheDefaultsAndLosesWritesQuietly) {
  // Both switches are stored as false, the opposite of their defaults, so reading true below shows
  // that the file was not used.
  test::WriteFile(
      folder_ + "/Corvane Trove.json",
      R"({"settings": {"type": "REG_SZ", "data": "{\"settings\":{\"UploadCrashes\":false,\"UploadAnalytics\":false}}"}})");
  test::GiveToNobody(dir_.str());
  ::chmod(folder_.c_str(), 0555);
  // The lambda reports through its return value: 1 when a switch is not at its default, 2 when
  // something was logged, 0 when all is well.
  const int status = test::RunUnprivileged([&] {
    RegistryKey key;
    const StoredSettings stored(key, serializer_);
    auto settings = MakeSettingsGroup();
    test::LogCapture log;
    stored.Load(*settings, application_);
    if (!SettingsSwitch(*settings, "UploadCrashes").Get() ||
        !SettingsSwitch(*settings, "UploadAnalytics").Get())
      return 1;
    data::DataConnection owner;
    stored.KeepStored(owner, *settings);
    const data::CallerID editor;
    SettingsSwitch(*settings, "UploadAnalytics").Set(false, &editor);
    return log.Lines().empty() ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  ::chmod(folder_.c_str(), 0700);
  // The settings are JSON text inside a JSON string, so their quotes stand in the file with a
  // backslash before them, and the search text has to contain it too.
  EXPECT_NE(test::ReadFile(folder_ + "/Corvane Trove.json").find("UploadAnalytics\\\":false"),
            std::string::npos);
}

}  // namespace
}  // namespace corvane::quillfin
