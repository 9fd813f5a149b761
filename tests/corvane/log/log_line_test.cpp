/*
 * Checks log lines from the macro to the file on disk. The first tests capture lines in memory and
 * compare severity, channel tag and text. The later ones check channel registration, write through
 * glog to a real folder and test the pattern that recognises its file names. The global locale and
 * glog's destinations belong to the whole process, so the tests that change them put them back or
 * switch them off before they end.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <boost/filesystem.hpp>

#include <locale>
#include <regex>

#include "corvane/log/log.h"
#include "corvane/log/log_files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::log {
namespace {

using test::LogCapture;

TEST(LogLine, EverySeverityCarriesTheChannelTagAndText) {
  LogCapture capture;
  CORVANE_LOG(INFO, Data) << "value " << 42;
  CORVANE_LOG(WARNING, MusicalTheory) << "odd " << 0.5;
  CORVANE_LOG(ERROR, Log) << "broken";

  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].severity, google::GLOG_INFO);
  EXPECT_EQ(lines[0].text, "[Data] value 42");
  EXPECT_EQ(lines[1].severity, google::GLOG_WARNING);
  EXPECT_EQ(lines[1].text, "[MusicalTheory] odd 0.5");
  EXPECT_EQ(lines[2].severity, google::GLOG_ERROR);
  EXPECT_EQ(lines[2].text, "[Log] broken");
}

// A host's global C++ locale that groups thousands and writes a decimal comma.
struct HostNumbers : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The string holds group sizes as byte values, so "\3" means groups of three digits; the
  // character '3' would mean groups of 51.
  std::string do_grouping() const override { return "\3"; }
};

TEST(LogLine, NumbersIgnoreTheHostsGlobalLocale) {
  LogCapture capture;
  // Streams take the global locale when they are constructed, so the swap must come before the log
  // line. Under it a plain stream would write 1.048.576 and 0,5. The locale object owns the facet
  // and deletes it.
  const std::locale before =
      std::locale::global(std::locale(std::locale::classic(), new HostNumbers));
  CORVANE_LOG(WARNING, Audio) << "doubled in size to " << 1048576 << " at " << 0.5;
  // Restored before the comparison, so that the test framework's own output is not formatted with
  // these rules.
  std::locale::global(before);
  EXPECT_EQ(capture.Texts(google::GLOG_WARNING, "Audio"),
            std::vector<std::string>{"doubled in size to 1048576 at 0.5"});
}

TEST(LogChannels, AllFifteenAreRegisteredAtLoad) {
  for (const char* name :
       {"Analysis", "Application", "Audio", "Core", "Data", "Engine", "Filesystem", "Log",
        "Metadata", "Model", "MusicalTheory", "Network", "Plugin", "Thread", "View"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsRegisteredChannel(name));
  }
  EXPECT_FALSE(IsRegisteredChannel("Nonsense"));
  // Registering a known name again is allowed and gives a channel with the same name.
  const Channel again = RegisterChannel("Data");
  EXPECT_EQ(again.name, Data.name);
}

TEST(LogFiles, LinesReachTheLogFileAfterGlogsPrefix) {
  test::TempDir dir;
  const std::string folder = dir / "Log";
  ASSERT_TRUE(SetUpLogFiles(folder, "corvanetrove"));
  // A second set-up in the same process is refused, even with the same arguments.
  EXPECT_FALSE(SetUpLogFiles(folder, "corvanetrove"));
  CORVANE_LOG(INFO, Application) << "Corvane Trove version: 1.4.0";
  CORVANE_LOG(WARNING, Audio) << "warned";
  // glog buffers lines of low severity, so without a flush the file might not hold them yet.
  google::FlushLogFiles(google::GLOG_INFO);

  std::string infoFile;
  for (const auto& entry : boost::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // The prefix selects the INFO file among the other entries, such as the separate file for
    // warnings.
    if (name.rfind("corvanetrove.log.INFO.", 0) == 0) infoFile = entry.path().string();
  }
  ASSERT_FALSE(infoFile.empty());
  EXPECT_TRUE(IsLogFileName(boost::filesystem::path(infoFile).filename().string()));
  EXPECT_NE(infoFile.find("." + std::to_string(getpid())), std::string::npos);

  const std::string text = test::ReadFile(infoFile);
  // glog's prefix: severity letter, date, time, thread id and the empty file name with line 0.
  EXPECT_TRUE(std::regex_search(
      text,
      std::regex(
          R"(\nI\d{8} \d\d:\d\d:\d\d\.\d{6} +\d+ :0\] \[Application\] Corvane Trove version: 1\.4\.0\n)")))
      << text;
  // glog also writes a line to the files of lower severities, so the warning is found in the INFO
  // file.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\nW\d{8} [^\n]* :0\] \[Audio\] warned\n)")))
      << text;
  // An empty destination turns file logging off for that severity, so later tests do not write
  // into the removed folder.
  for (google::LogSeverity severity : {google::GLOG_INFO, google::GLOG_WARNING, google::GLOG_ERROR})
    google::SetLogDestination(severity, "");
}

TEST(LogFiles, FileNamePattern) {
  struct Case {
    const char* name;
    bool matches;
  };
  // A match needs a dot, eight digits, a hyphen, six digits, a dot and a process id, optionally
  // followed by ".log". The text before the first of these dots may be empty.
  const Case cases[] = {
      {"corvanetrove.host.user.log.INFO.20261227-140501.4242", true},
      {"corvanetrove.host.user.log.INFO.20261227-140501.4242.log", true},
      {"x.20261227-140501.1", true},
      {".20261227-140501.1", true},
      {"corvanetrove.log.INFO.20261227-1405.4242", false},  // four digits after the hyphen
      {"corvanetrove.log.INFO.20261227-140501.4242.txt", false},
      {"corvanetrove.log.INFO.20261227-140501.", false},   // no process id
      {"corvanetrove.log.INFO.2026127-140501.42", false},  // seven date digits
      {"corvanetrove.log.INFO_20261227-140501.42", false},
      {"corvanetrove.INFO", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsLogFileName(c.name), c.matches);
  }
}

}  // namespace
}  // namespace corvane::log
