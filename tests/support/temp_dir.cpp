/*
 * Gives tests scratch folders, whole-file reading and writing, and shell commands. Each folder
 * gets a random name below the system's temporary folder.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <boost/filesystem.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace corvane::test {
namespace fs = boost::filesystem;

TempDir::TempDir() {
  path_ = fs::temp_directory_path() / fs::unique_path("corvane-test-%%%%-%%%%-%%%%");
  fs::create_directories(path_);
  // Unprivileged test runs must be able to work below it.
  fs::permissions(path_, fs::perms::all_all);
}

TempDir::~TempDir() {
  boost::system::error_code error;
  // Folders made read-only by a test would stop the removal.
  for (fs::recursive_directory_iterator it(path_, error), end; !error && it != end;
       it.increment(error)) {
    // Kept apart from the loop's own error, so one folder that refuses the change does not end the
    // walk.
    boost::system::error_code ignored;
    // symlink_status does not follow links, so the target of a link leading out of the folder
    // keeps its permissions.
    if (fs::is_directory(it->symlink_status()))
      fs::permissions(it->path(), fs::perms::owner_all | fs::perms::add_perms, ignored);
  }
  fs::remove_all(path_, error);
}

void WriteFile(const std::string& path, const std::string& text) {
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int Run(const std::string& command) {
  const int status = std::system(command.c_str());
  EXPECT_NE(status, -1) << command;
  // A shell killed by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void MustRun(const std::string& command) { ASSERT_EQ(Run(command), 0) << command; }

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so close, add an escaped quote and reopen:
      // it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace corvane::test
