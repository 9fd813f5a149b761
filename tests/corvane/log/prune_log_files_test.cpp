/*
 * Checks that PruneLogFiles trims a folder tree to its hundred newest log files, judging age by
 * last write time and leaving other entries in place. Cases with files build the tree with
 * MakeTimedFiles, which stamps the times through a touch script, then prune it and compare
 * FilesBelow listings or counts. LogCapture, where used, is created before the pruning so that it
 * sees the lines logged meanwhile.
 */
#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "corvane/log/log_files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace corvane::log {
namespace {
namespace fs = boost::filesystem;
using test::LogCapture;
using test::TempDir;

// Makes files whose last write times are minute steps apart, set by touch -d in one script.
struct TimedFile {
  std::string relativePath;
  // Counted from midnight UTC of one fixed day, so it must lie in 0 to 1439; 149 becomes 02:29.
  int minute;
};

void MakeTimedFiles(const TempDir& dir, const std::vector<TimedFile>& files) {
  // With set -e a failing touch ends the script with a non-zero status; without it the last touch
  // alone would decide the result.
  std::string script = "set -e\n";
  for (const TimedFile& file : files) {
    const std::string path = dir / file.relativePath;
    test::WriteFile(path, "log\n");
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2026-01-01 %02d:%02d:00 UTC", file.minute / 60,
                  file.minute % 60);
    script += "touch -d '" + std::string(stamp) + "' '" + path + "'\n";
  }
  std::ofstream(dir / "touch.sh") << script;
  ASSERT_EQ(test::Run("sh '" + (dir / "touch.sh") + "'"), 0);
  fs::remove(dir / "touch.sh");
}

std::string LogName(int i) {
  char name[96];
  std::snprintf(name, sizeof name, "corvanetrove.host.user.log.INFO.20260101-%06d.%d%s", i,
                1000 + i, i % 3 == 0 ? ".log" : "");
  return name;
}

std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> files;
  // Folders are listed along with files, and linked folders are not entered by default.
  // fs::relative resolves links, so a link appears under the path of its target.
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it)
    files.insert(fs::relative(it->path(), root).string());
  return files;
}

TEST(PruneLogFiles, KeepsTheNewestHundredWhereverTheyLie) {
  TempDir dir;
  std::vector<TimedFile> files;
  const char* folders[] = {"", "a/", "a/b/", "c/d/e/"};
  // Times are shuffled against the folders so that age, not place, decides.
  for (int i = 0; i < 150; ++i)
    files.push_back({folders[(i * 7) % 4] + LogName(i), (i * 37) % 150});
  // Look-alikes that must survive although they are older than everything.
  const std::vector<TimedFile> lookalikes = {
      {"corvanetrove.log.INFO.20260101-0000.77", 0},
      {"a/corvanetrove.log.INFO.20260101-000000.77.txt", 0},
      {"a/b/notes.txt", 0},
      {"c/corvanetrove.INFO", 0},
  };
  files.insert(files.end(), lookalikes.begin(), lookalikes.end());
  MakeTimedFiles(dir, files);
  fs::create_directories(dir.path() / "old.20250101-000000.1");  // a folder, never a log file

  const std::set<std::string> before = FilesBelow(dir.path());
  LogCapture capture;
  PruneLogFiles(dir.str());
  const std::set<std::string> after = FilesBelow(dir.path());

  std::set<std::string> expectedGone;
  // 37 and 150 share no factor, so each minute from 0 to 149 occurs once and exactly fifty lie
  // below 50. File 1 has minute 37 and goes; file 2 has 74 and stays.
  for (int i = 0; i < 150; ++i) {
    if ((i * 37) % 150 < 50) expectedGone.insert(files[i].relativePath);
  }
  ASSERT_EQ(expectedGone.size(), 50u);
  std::set<std::string> gone;
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::inserter(gone, gone.end()));
  EXPECT_EQ(gone, expectedGone);
  EXPECT_TRUE(capture.Lines().empty());
}

TEST(PruneLogFiles, AHundredOrFewerAreLeftAlone) {
  TempDir dir;
  std::vector<TimedFile> files;
  for (int i = 0; i < 100; ++i) files.push_back({(i % 2 ? "x/" : "") + LogName(i), i});
  // This makes 101 files, but one that is no log file must not push the count over the hundred.
  files.push_back({"readme.txt", 0});
  MakeTimedFiles(dir, files);
  const auto before = FilesBelow(dir.path());
  PruneLogFiles(dir.str());
  EXPECT_EQ(FilesBelow(dir.path()), before);
}

TEST(PruneLogFiles, MissingFolderLogsOneError) {
  TempDir dir;
  LogCapture capture;
  PruneLogFiles(dir / "missing");
  EXPECT_EQ(capture.Count(google::GLOG_ERROR, "Log"), 1);
  EXPECT_EQ(capture.Lines().size(), 1u);
}

TEST(PruneLogFiles, LinkedFoldersAndLinkedFilesAreNotFollowed) {
  TempDir dir;
  TempDir outside;
  std::vector<TimedFile> inside, elsewhere;
  // Exactly one hundred logs lie inside, all newer than the ten outside. Following a link would
  // lift the count above the limit and make the older outside files the first to go.
  for (int i = 0; i < 100; ++i) inside.push_back({"logs/" + LogName(i), 100 + i});
  for (int i = 0; i < 10; ++i) elsewhere.push_back({LogName(200 + i), i});
  MakeTimedFiles(dir, inside);
  MakeTimedFiles(outside, elsewhere);
  fs::create_directory_symlink(outside.path(), dir.path() / "logs" / "linked");
  fs::create_symlink(outside.path() / LogName(200), dir.path() / "logs" / LogName(300));

  PruneLogFiles((dir.path() / "logs").string());
  EXPECT_EQ(FilesBelow(outside.path()).size(), 10u);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "logs" / LogName(300)));
  EXPECT_EQ(FilesBelow(dir.path() / "logs").size(), 102u);
}

TEST(PruneLogFiles, AnUndeletableFileWarnsOnceAndTheRestGo) {
  TempDir dir;
  std::vector<TimedFile> files;
  // Files 0, 1 and 2 are the surplus, and one of them lies where it cannot be deleted, so that
  // failure must not keep the other two alive.
  for (int i = 0; i < 103; ++i) files.push_back({(i == 1 ? "locked/" : "open/") + LogName(i), i});
  MakeTimedFiles(dir, files);
  // The pruning runs as nobody, who owns everything but the folder "locked".
  test::GiveToNobody(dir / "open");
  // Deleting a file takes write permission on its folder. Others may still list and enter this
  // one, so the pruning finds the old file and fails only at removing it.
  fs::permissions(dir.path() / "locked", fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exe | fs::perms::others_read |
                                             fs::perms::others_exe);

  const int status = test::RunUnprivileged([&] {
    LogCapture capture;
    PruneLogFiles(dir.str());
    const bool oneWarning =
        capture.Count(google::GLOG_WARNING, "Log") == 1 && capture.Lines().size() == 1;
    const bool othersGone = !fs::exists(dir.path() / "open" / LogName(0)) &&
                            !fs::exists(dir.path() / "open" / LogName(2));
    const bool lockedKept = fs::exists(dir.path() / "locked" / LogName(1));
    const bool newestKept =
        FilesBelow(dir.path()).size() == 100u + 1 + 2;  // 100 + locked + 2 folders
    // Each finding has its own bit: 6 would mean that a deletable old file stayed and that the
    // locked one went.
    return (oneWarning ? 0 : 1) | (othersGone ? 0 : 2) | (lockedKept ? 0 : 4) |
           (newestKept ? 0 : 8);
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace corvane::log
