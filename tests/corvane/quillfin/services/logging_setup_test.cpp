// The log set-up as a host process sees it: each case runs the helper in a process of its own,
// since the set-up is global and happens once per process.
#include "corvane/quillfin/services/logging_setup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <ctime>
#include <regex>
#include <set>
#include <string>

#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace corvane::quillfin {
namespace {

namespace fs = boost::filesystem;

struct HelperRun {
  int status = -1;
  std::string output;  // standard output, then standard error
  std::string pid;
};

// Runs the helper with the environment given as "NAME=value ..." in front of it.
HelperRun RunHelper(const std::string& environment) {
  HelperRun run;
  FILE* pipe = popen((environment + " " + CORVANE_LOGGING_SETUP_HELPER + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[65536];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.output.append(buffer, got);
  run.status = pclose(pipe);
  std::smatch pid;
  if (std::regex_search(run.output, pid, std::regex(R"(^pid (\d+)\n)"))) run.pid = pid[1];
  return run;
}

// count old log files in folder, named as glog names them, each a second older than the next.
std::vector<std::string> MakeOldLogFiles(const std::string& folder, int count) {
  fs::create_directories(folder);
  std::vector<std::string> names;
  const std::time_t start = std::time(nullptr) - 100000;
  for (int i = 0; i < count; ++i) {
    char name[96];
    // Process ids above Linux's limit (2^22), so no old file can carry the helper's own.
    std::snprintf(name, sizeof name, "corvanetrove.log.INFO.20240101-%06d.%d", i, 5000000 + i);
    test::WriteFile(folder + "/" + name, "old\n");
    fs::last_write_time(folder + "/" + name, start + i);
    names.push_back(name);
  }
  return names;
}

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(LoggingSetUp, InstancesStartingAtOnceShareOneSetUpAndTheSameFiles) {
  test::TempDir dir;
  const std::string log = dir / "Corvane/Trove/Log";
  const std::vector<std::string> old = MakeOldLogFiles(log, 150);

  const HelperRun run = RunHelper("XDG_DATA_HOME='" + dir.str() + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_FALSE(run.pid.empty()) << run.output;

  // The newest 100 old files remain; the process added its own.
  std::set<std::string> left = NamesIn(log);
  for (int i = 0; i < 150; ++i) EXPECT_EQ(left.count(old[i]), i >= 50 ? 1u : 0u) << old[i];
  std::vector<std::string> own;
  for (const std::string& name : left)
    if (name.size() > run.pid.size() &&
        name.compare(name.size() - run.pid.size() - 1, std::string::npos, "." + run.pid) == 0)
      own.push_back(name);
  ASSERT_EQ(own.size(), 2u) << run.output;  // one INFO and one WARNING file
  std::string info;
  for (const std::string& name : own) {
    EXPECT_TRUE(std::regex_match(
        name, std::regex(R"(corvanetrove\.log\.(INFO|WARNING)\.\d{8}-\d{6}\.\d+)")))
        << name;
    if (Contains(name, ".INFO.")) info = test::ReadFile(log + "/" + name);
  }
  for (const char* line :
       {"[Application] instance 1\n", "[Application] instance 2\n", "[Plugin] both started\n"}) {
    EXPECT_TRUE(Contains(info, line)) << line << info;
    EXPECT_TRUE(Contains(run.output, line)) << line << run.output;
  }
  EXPECT_FALSE(Contains(run.output, "No data folder")) << run.output;
}

// A copy of the helper program in the test's folder, which the unprivileged user can reach: the
// build folder may lie below one that only its owner can enter.
std::string HelperFor(const test::TempDir& dir) {
  const std::string copy = dir / "logging_setup_helper";
  fs::copy_file(CORVANE_LOGGING_SETUP_HELPER, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exe |
                            fs::perms::others_read | fs::perms::others_exe);
  return copy;
}

// Without a home folder nothing may be pruned or written relative to the working folder: the
// lines go to standard error only.
TEST(LoggingSetUp, WithoutAHomeFolderLinesGoToStandardErrorOnly) {
  test::TempDir dir;
  const std::string work = dir / "work";
  const std::vector<std::string> top = MakeOldLogFiles(work, 150);
  const std::vector<std::string> inLog = MakeOldLogFiles(work + "/Log", 150);
  test::Run("chmod -R a+rwX '" + dir.str() + "'");
  const std::string errors = dir / "errors.txt";
  const int output = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(output, 0);

  const std::string helper = HelperFor(dir);
  const int status = test::RunWithoutAccount([&] {
    if (::chdir(work.c_str()) != 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) return 3;
    ::execl(helper.c_str(), helper.c_str(), nullptr);
    return 4;
  });
  ::close(output);
  const std::string text = test::ReadFile(errors);
  ASSERT_EQ(status, 0) << text;
  EXPECT_EQ(NamesIn(work).size(), 151u);  // the 150 files and "Log"
  EXPECT_EQ(NamesIn(work + "/Log").size(), 150u);
  for (const char* line :
       {"[Application] No data folder is known: log lines go to standard error only\n",
        "[Application] instance 1\n", "[Application] instance 2\n", "[Plugin] both started\n"})
    EXPECT_TRUE(Contains(text, line)) << line << text;
}

// A data folder that cannot be created is no reason to end the process, nor to lose lines.
TEST(LoggingSetUp, AnUnusableLogFolderKeepsTheLinesOnStandardError) {
  test::TempDir dir;
  const std::string locked = dir / "locked";
  fs::create_directories(locked);
  test::Run("chmod a+rx '" + dir.str() + "' && chmod 0555 '" + locked + "'");
  const std::string errors = dir / "errors.txt";
  const int output = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(output, 0);
  const std::string helper = HelperFor(dir);
  const int status = test::RunUnprivileged([&] {
    if (::setenv("XDG_DATA_HOME", locked.c_str(), 1) != 0 || ::dup2(output, 1) < 0 ||
        ::dup2(output, 2) < 0)
      return 3;
    ::execl(helper.c_str(), helper.c_str(), nullptr);
    return 4;
  });
  ::close(output);
  const std::string text = test::ReadFile(errors);
  ASSERT_EQ(status, 0) << text;
  EXPECT_TRUE(NamesIn(locked).empty());
  for (const char* line :
       {"[Application] instance 1\n", "[Application] instance 2\n", "[Plugin] both started\n"})
    EXPECT_TRUE(Contains(text, line)) << line << text;
}

}  // namespace
}  // namespace corvane::quillfin
