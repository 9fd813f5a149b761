// The log as a program without test set-up sees it: each case runs the helper in a process of its
// own, since glog's set-up is global and happens once.
#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "corvane/log/log_files.h"
#include "support/temp_dir.h"

namespace corvane::log {
namespace {

struct HelperRun {
  int status = -1;
  std::string output;  // standard error, with standard output
};

HelperRun RunHelper(const std::string& arguments) {
  HelperRun run;
  FILE* pipe = popen((std::string(CORVANE_LOG_HELPER) + " " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[65536];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.output.append(buffer, got);
  run.status = pclose(pipe);
  return run;
}

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST(LogProcess, TheFirstLineWithoutSetUpStartsTheLogQuietly) {
  const HelperRun run = RunHelper("plain");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("InitGoogleLogging"), std::string::npos) << run.output;
  EXPECT_TRUE(
      std::regex_search(run.output, std::regex(R"(^W\d{8} [^\n]* :0\] \[Log\] first line\n)")))
      << run.output;
  EXPECT_TRUE(
      std::regex_search(run.output, std::regex(R"(\nI\d{8} [^\n]* :0\] \[Log\] second line\n$)")))
      << run.output;
}

// An INFO file rolls once it holds 1 MB, also several times within one second; every line
// reaches a file and, as a copy, standard error, in order.
TEST(LogProcess, LogFilesRollAtOneMegabyteAndEveryLineIsCopiedToStandardError) {
  test::TempDir dir;
  const HelperRun run = RunHelper("files " + dir.str() + " 2500000");
  ASSERT_EQ(run.status, 0) << run.output.substr(0, 2000);
  EXPECT_EQ(run.output.find("COULD NOT CREATE"), std::string::npos);

  std::map<std::string, std::string> info;  // by name, which sorts by time
  for (const auto& entry : boost::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("roller.log.INFO.", 0) == 0) info[name] = test::ReadFile(entry.path().string());
  }
  ASSERT_GE(info.size(), 3u);  // well within one second
  std::string all;
  for (const auto& [name, text] : info) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsLogFileName(name));
    if (name != info.rbegin()->first) EXPECT_GE(text.size(), 1u << 20);
    EXPECT_LT(text.size(), (1u << 20) + 300);  // one line past the megabyte at most
    all += text;
  }

  std::smatch count;
  ASSERT_TRUE(std::regex_search(run.output, count, std::regex(R"(\[Log\] lines (\d+)\n)")));
  const int lines = std::stoi(count[1]);
  EXPECT_EQ(lines, 12500);
  EXPECT_EQ(CountOf(run.output, "[Log] line "), lines);
  EXPECT_EQ(CountOf(all, "[Log] line "), lines);
  std::size_t at = 0;
  for (int line = 0; line < lines; line += 499) {
    at = all.find("[Log] line " + std::to_string(line) + " ", at);
    ASSERT_NE(at, std::string::npos) << line;
  }
  EXPECT_NE(all.find("[Log] line 12499 ", at), std::string::npos);
}

}  // namespace
}  // namespace corvane::log
