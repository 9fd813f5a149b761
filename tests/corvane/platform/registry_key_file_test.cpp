/*
 * Tests a store of named strings that keeps each key in one JSON file beneath the user's
 * configuration folder. The fixture points XDG_CONFIG_HOME into a fresh temporary folder, so a
 * RegistryKeyFile built from kKeyPath lands on file_, and the tests compare what the handle
 * reports with what is on disk. Several handles, and in one test two processes, work on the same
 * file and must see each other's writes through it. Permission cases run in a closure as an
 * unprivileged user, which reports its findings as a status number.
 */
#include "corvane/platform/registry_key_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace corvane::platform {
namespace {

namespace fs = boost::filesystem;

constexpr const char* kKeyPath = "Software\\Corvane\\Corvane Trove";
// The literals are split because a hex escape takes in every hex digit that follows: joined up,
// "\xAF" and "c" would be read as one escape.
const std::string kUnicode =
    "\xC3\x9C"
    "n\xC3\xAF"
    "c\xC3\xB6"
    "d\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";  // "Ünïcödé 日本"

// Gives the permission bits including set-id and sticky, or 0 if the path cannot be examined, a
// value no check here expects.
mode_t ModeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted for comparison with a whole
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// A registry in a fresh configuration folder.
class RegistryKeyFileTest : public ::testing::Test {
 protected:
  // Members are initialised in this order and each path is built from an earlier one, so they must
  // not be rearranged. The variable is set last, but still before a test body creates a key.
  test::TempDir dir_;
  const std::string config_ = dir_ / "config";
  const std::string folder_ = config_ + "/Corvane";
  const std::string file_ = folder_ + "/Corvane Trove.json";
  test::ScopedEnvironment environment_{"XDG_CONFIG_HOME", config_};
};

TEST_F(RegistryKeyFileTest, KeepsStringValuesInOnePrivateJsonFilePerKey) {
  RegistryKeyFile key(kKeyPath);
  ASSERT_TRUE(key.IsOpen());
  EXPECT_EQ(key.FilePath(), file_);
  // Constructing the key is enough to create the folder, closed to other users.
  EXPECT_EQ(ModeOf(folder_), 0700u);
  EXPECT_FALSE(fs::exists(file_));  // created by the first write

  EXPECT_TRUE(key.WriteString("settings", R"({"settings": {"UploadAnalytics": true}})").written);
  EXPECT_TRUE(key.WriteString("loadFileFolder", kUnicode).written);
  EXPECT_TRUE(key.WriteString("settings", "second \"quoted\"\n").written);
  EXPECT_EQ(ModeOf(file_), 0600u);
  EXPECT_EQ(EntriesOf(folder_), std::vector<std::string>{"Corvane Trove.json"});  // no temporaries

  // The layout, as another program reads it.
  const std::string check =
      "/usr/bin/python3 -c 'import json, sys; d = json.load(open(sys.argv[1], "
      "encoding=\"utf-8\")); "
      "sys.exit(0 if d == {\"settings\": {\"type\": \"REG_SZ\", \"data\": \"second "
      "\\\"quoted\\\"\\n\"}, "
      "\"loadFileFolder\": {\"type\": \"REG_SZ\", \"data\": \"\\u00dcn\\u00efc\\u00f6d\\u00e9 "
      "\\u65e5\\u672c\"}} else 1)' '" +
      file_ + "'";
  // Python exits with 0 only if the parsed file equals the expected dictionary, so extra entries
  // fail as well. The file's text is printed on failure.
  EXPECT_EQ(test::Run(check), 0) << test::ReadFile(file_);

  // Every read reads the file: another handle sees the values, and later changes at once.
  const RegistryKeyFile other(kKeyPath);
  EXPECT_EQ(other.ReadString("loadFileFolder"), kUnicode);
  EXPECT_EQ(other.ReadString("settings"), "second \"quoted\"\n");
  EXPECT_EQ(other.ReadString("missing"), std::nullopt);
  // An empty string is a stored value, distinct from the std::nullopt of a missing name.
  key.WriteString("settings", "");
  EXPECT_EQ(other.ReadString("settings"), "");
}

TEST_F(RegistryKeyFileTest, OnlyStringValuesAreRead) {
  test::WriteFile(file_, R"({
    "dword": {"type": "REG_DWORD", "data": 1},
    "number": {"type": "REG_SZ", "data": 5},
    "bare": "text",
    "untyped": {"data": "text"},
    "string": {"type": "REG_SZ", "data": "ok"}
  })");
  RegistryKeyFile key(kKeyPath);
  for (const char* name : {"dword", "number", "bare", "untyped", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(key.ReadString(name), std::nullopt);
  }
  EXPECT_EQ(key.ReadString("string"), "ok");

  // A write keeps the entries it does not understand.
  ASSERT_TRUE(key.WriteString("string", "new").written);
  EXPECT_EQ(key.ReadString("string"), "new");
  EXPECT_NE(test::ReadFile(file_).find("REG_DWORD"), std::string::npos);
}

TEST_F(RegistryKeyFileTest, AFileThatDoesNotParseIsSetAsideBeforeTheFirstWrite) {
  RegistryKeyFile key(kKeyPath);
  // The order of the cases matters: files set aside stay in the folder, so the first takes
  // ".broken", the next ".broken.2" and the third ".broken.3".
  const struct {
    const char* text;
    const char* aside;
  } cases[] = {{"{\"settings\": {\"type\": \"REG_SZ\", \"da", "Corvane Trove.json.broken"},
               {"[\"an array is no key\"]", "Corvane Trove.json.broken.2"},
               {"", "Corvane Trove.json.broken.3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::WriteFile(file_, c.text);
    EXPECT_EQ(key.ReadString("settings"), std::nullopt);
    EXPECT_EQ(test::ReadFile(file_), c.text);  // reading changes nothing

    const RegistryKeyFile::WriteResult result = key.WriteString("settings", "fresh");
    EXPECT_TRUE(result.written);
    EXPECT_EQ(result.setAside, folder_ + "/" + c.aside);
    EXPECT_EQ(test::ReadFile(result.setAside), c.text);
    EXPECT_EQ(key.ReadString("settings"), "fresh");
    // The file parses again, so this write sets nothing aside.
    EXPECT_TRUE(key.WriteString("other", "value").setAside.empty());
  }
  EXPECT_EQ(test::ReadFile(folder_ + "/Corvane Trove.json.broken"), cases[0].text);
}

TEST_F(RegistryKeyFileTest, TheFolderFollowsTheConfigurationFolderOfTheUser) {
  const test::ScopedEnvironment home("HOME", dir_ / "home");
  {
    // A relative XDG_CONFIG_HOME is ignored, and the folder falls back to .config under HOME as if
    // the variable were unset.
    const test::ScopedEnvironment relative("XDG_CONFIG_HOME", std::string("relative/config"));
    EXPECT_EQ(RegistryKeyFile(kKeyPath).FilePath(),
              dir_ / "home/.config/Corvane/Corvane Trove.json");
  }
  const test::ScopedEnvironment unset("XDG_CONFIG_HOME", std::nullopt);
  // Without a backslash the whole key path is its own last part and so names the file.
  EXPECT_EQ(RegistryKeyFile("Other Key").FilePath(), dir_ / "home/.config/Corvane/Other Key.json");
  EXPECT_EQ(ModeOf(dir_ / "home/.config"), 0700u);
}

TEST_F(RegistryKeyFileTest, AKeyPathWhoseLastPartNamesNoFileStaysClosed) {
  for (const std::string& path :
       {std::string(""), std::string("Software\\Corvane\\"), std::string("Software\\.."),
        std::string("Software\\a/b"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(path);
    RegistryKeyFile key(path);
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(key.FilePath(), "");
    EXPECT_FALSE(key.WriteString("settings", "x").written);
    EXPECT_EQ(key.ReadString("settings"), std::nullopt);
  }
}

// Two processes rewrite the file at once, each its own value: neither write is lost.
TEST_F(RegistryKeyFileTest, TwoProcessesWritingAtOnceKeepBothValues) {
  constexpr int kWrites = 20;
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (const char* name : {"first", "second"}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      char go;
      // The read returns 0 only when every write end is closed. Each child closes its own copy and
      // the parent closes the last one after both forks, which releases the two together.
      if (::read(start[0], &go, 1) != 0) _exit(3);  // both start when the pipe closes
      RegistryKeyFile key(kKeyPath);
      for (int i = 0; i < kWrites; ++i) {
        if (!key.WriteString(name, std::string(name) + " " + std::to_string(i)).written) _exit(1);
        // Reading back after each write shows at once if the other process's rewrite dropped this
        // one's value.
        const auto seen = key.ReadString(name);
        if (!seen || *seen != std::string(name) + " " + std::to_string(i)) _exit(2);
      }
      // _exit ends the forked copy without running the rest of the test program or its exit
      // handlers.
      _exit(0);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (const pid_t pid : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const RegistryKeyFile key(kKeyPath);
  // Twenty writes are numbered from 0, so the last value carries 19.
  EXPECT_EQ(key.ReadString("first"), "first 19");
  EXPECT_EQ(key.ReadString("second"), "second 19");
  EXPECT_EQ(EntriesOf(folder_), std::vector<std::string>{"Corvane Trove.json"});
}

// As a user who may not write the folder: the key stays closed, nothing is read or written.
TEST_F(RegistryKeyFileTest, AFolderTheUserMayNotWriteLeavesTheKeyClosed) {
  test::GiveToNobody(dir_.str());
  // The file gets mode 0644 below and stays readable, so the failed read comes from the closed key
  // and not from the file's own permissions.
  test::WriteFile(file_, R"({"settings": {"type": "REG_SZ", "data": "stored"}})");
  ::chmod(folder_.c_str(), 0555);
  ::chmod(file_.c_str(), 0644);
  const std::string blocked = dir_ / "blocked";
  fs::create_directory(blocked);
  ::chmod(blocked.c_str(), 0555);

  const int status = test::RunUnprivileged([&] {
    RegistryKeyFile key(kKeyPath);
    if (key.IsOpen() || key.ReadString("settings") || key.WriteString("settings", "x").written)
      return 1;
    // Here the folder does not exist yet and its parent forbids creating it, unlike the first
    // case, where it exists but is read-only.
    const test::ScopedEnvironment elsewhere("XDG_CONFIG_HOME", blocked + "/config");
    RegistryKeyFile uncreatable(kKeyPath);
    if (uncreatable.IsOpen() || uncreatable.WriteString("settings", "x").written) return 2;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(test::ReadFile(file_), R"({"settings": {"type": "REG_SZ", "data": "stored"}})");
  EXPECT_EQ(EntriesOf(folder_), std::vector<std::string>{"Corvane Trove.json"});
  ::chmod(folder_.c_str(), 0700);
  ::chmod(blocked.c_str(), 0700);
}

// A file the user may not read is neither set aside nor replaced.
TEST_F(RegistryKeyFileTest, AFileTheUserMayNotReadIsNeverReplaced) {
  test::WriteFile(file_, R"({"settings": {"type": "REG_SZ", "data": "stored"}})");
  test::GiveToNobody(dir_.str());
  ::chmod(file_.c_str(), 0200);
  // The folder is writable, so the key opens. Mode 0200 then denies reading the file, and the
  // write must fail too instead of replacing contents it could not read.
  const int status = test::RunUnprivileged([&] {
    RegistryKeyFile key(kKeyPath);
    if (!key.IsOpen()) return 1;
    if (key.ReadString("settings") || key.WriteString("settings", "x").written) return 2;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(EntriesOf(folder_), std::vector<std::string>{"Corvane Trove.json"});
  ::chmod(file_.c_str(), 0600);
  EXPECT_EQ(test::ReadFile(file_), R"({"settings": {"type": "REG_SZ", "data": "stored"}})");
}

}  // namespace
}  // namespace corvane::platform
