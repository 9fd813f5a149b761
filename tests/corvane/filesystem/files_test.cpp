/*
 * Runs the filesystem functions against real files, folders and links in a temporary folder and
 * compares return values, disk contents and logged warnings. Permission tests first hand the tree
 * to another user, then take mode bits away, and finally make the calls inside a callback run
 * without privileges. That callback reports through its integer result, where 0 means that its
 * checks held. Log captures surround the calls whose warnings matter, since several failures look
 * alike from the return value.
 */
#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <set>
#include <string>

#include "corvane/filesystem/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace corvane::filesystem {
namespace {

namespace fs = boost::filesystem;
using test::LogCapture;
using test::TempDir;

// Returns the names directly inside the folder, without descending. A set makes two listings
// comparable whatever order the directory iterator delivers.
std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(Files, TestsOnRealEntries) {
  TempDir dir;
  test::WriteFile(dir / "a.mp3", "x");
  fs::create_directory(dir / "folder");
  // The target is not created, so following the link finds nothing and both tests on "dangling"
  // must be false although the link itself exists.
  fs::create_symlink(dir / "missing", dir / "dangling");
  struct Case {
    std::string path;
    bool isFile, exists;
  };
  // A device such as /dev/null exists without being a regular file. A path below a regular file
  // counts as plainly absent, just like a missing name.
  const Case cases[] = {
      {dir / "a.mp3", true, true},
      {dir / "folder", false, true},
      {dir / "missing", false, false},
      {dir / "a.mp3/below", false, false},
      {dir / "dangling", false, false},
      {"/dev/null", false, true},
      {"", false, false},
      {"bad\xFF", false, false},
  };
  // The capture spans the whole table, so the count at the end also proves that absent paths, the
  // dangling link and the empty text stay silent.
  LogCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsFile(c.path), c.isFile);
    EXPECT_EQ(Exists(c.path), c.exists);
  }
  // Only the text that is not UTF-8 was worth a line (its conversion, twice).
  EXPECT_EQ(capture.Count(google::GLOG_WARNING, "Filesystem"), 2);
}

TEST(Files, ExistsLogsErrorsOtherThanNotFound) {
  TempDir dir;
  // The link points at itself, so resolving it fails with an error that differs from "not found"
  // and must therefore be logged.
  fs::create_symlink(dir / "loop", dir / "loop");
  const std::string looping = dir / "loop";
  LogCapture capture;
  EXPECT_FALSE(Exists(looping));
  EXPECT_TRUE(capture.Contains(google::GLOG_WARNING,
                               "[Filesystem] Error occurred checking for the existence of path '" +
                                   looping + "' with code 40."));  // ELOOP
  // A folder the user may not search: as root that would be no test, so the check runs as nobody.
  fs::create_directories(dir / "closed/inner");
  // Ownership changes before the mode bits do, because the owner bits set next must apply to the
  // user who runs the callback.
  test::GiveToNobody(dir.str());
  // Without the execute bit a folder cannot be searched, so even the status of "inner" is denied
  // although the folder's own read and write bits are set.
  fs::permissions(dir / "closed", fs::perms::owner_read | fs::perms::owner_write);
  const std::string inner = dir / "closed/inner";
  // Both calls share one capture, so each expected warning is looked up by its own text. The four
  // conditions are folded into a single 0 or 1.
  EXPECT_EQ(test::RunUnprivileged([&] {
              LogCapture child;
              const bool exists = Exists(inner);
              // The folder's status cannot be read: not writable, and said so, without a throw.
              const bool writable = IsDirectoryWritable(inner);
              const bool logged =
                  child.Contains(google::GLOG_WARNING,
                                 "[Filesystem] Error occurred checking for the existence of "
                                 "path '" +
                                     inner + "' with code 13.");  // EACCES
              const bool statusLogged =
                  child.Contains(google::GLOG_WARNING, "[Filesystem] Failed to check folder '" +
                                                           inner + "': Permission denied");
              return !exists && logged && !writable && statusLogged ? 0 : 1;
            }),
            0);
}

// Covers the four combinations of owner read and write bits, then names that cannot be opened
// whatever the permissions.
TEST(Files, AccessTestsAsAnUnprivilegedUser) {
  TempDir dir;
  for (const char* name : {"both", "read-only", "write-only", "none"})
    test::WriteFile(dir / name, "x");
  test::GiveToNobody(dir.str());
  fs::permissions(dir / "both", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir / "read-only", fs::perms::owner_read);
  fs::permissions(dir / "write-only", fs::perms::owner_write);
  fs::permissions(dir / "none", fs::perms::no_perms);
  const std::string d = dir.str();
  EXPECT_EQ(test::RunUnprivileged([&] {
              // Each failed line adds 1, so the reported result tells how many checks went wrong,
              // for example 2 if two of the files were misjudged.
              int failures = 0;
              failures += !(IsReadable(d + "/both") && IsWritable(d + "/both"));
              failures += !(IsReadable(d + "/read-only") && !IsWritable(d + "/read-only"));
              failures += !(!IsReadable(d + "/write-only") && IsWritable(d + "/write-only"));
              failures += !(!IsReadable(d + "/none") && !IsWritable(d + "/none"));
              failures += IsReadable(d + "/missing") || IsWritable(d + "/missing");
              failures += IsReadable("bad\xFF") || IsWritable("bad\xFF");
              // The part before a NUL is readable, but the whole text names no file.
              const std::string cut = d + "/both" + std::string(1, '\0') + "x";
              // As a C string this text would end at "both", which is readable and writable, so a
              // function passing it on unchecked would answer true here.
              failures += IsReadable(cut) || IsWritable(cut) || IsFile(cut);
              return failures;
            }),
            0);
}

// The listing is compared before and after, so a probe that left a file behind or removed an
// existing one would be noticed.
TEST(Files, DirectoryWritableLeavesTheFolderAsItWas) {
  TempDir dir;
  test::WriteFile(dir / "kept.txt", "x");
  fs::create_directory(dir / "locked");
  fs::create_directory(dir / "unsearchable");
  test::GiveToNobody(dir.str());
  // Read and execute let the user list and enter the folder, but without the write bit no entry
  // can be created in it.
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exe);
  // The write bit alone is not enough: creating an entry also needs the execute bit, so this
  // folder must count as not writable.
  fs::permissions(dir / "unsearchable", fs::perms::owner_read | fs::perms::owner_write);
  const std::set<std::string> before = Listing(dir.str());

  EXPECT_TRUE(IsDirectoryWritable(dir.str()));
  EXPECT_EQ(Listing(dir.str()), before);
  EXPECT_FALSE(IsDirectoryWritable(dir / "kept.txt"));
  EXPECT_FALSE(IsDirectoryWritable(dir / "missing"));
  EXPECT_EQ(Listing(dir.str()), before);

  const std::string locked = dir / "locked";
  const std::string unsearchable = dir / "unsearchable";
  const std::string open = dir.str();
  EXPECT_EQ(test::RunUnprivileged([&] {
              return !IsDirectoryWritable(locked) && !IsDirectoryWritable(unsearchable) &&
                             IsDirectoryWritable(open)
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_EQ(Listing(dir.str()), before);
  // The listing of the parent does not show what lies inside "locked", so that folder is looked at
  // separately.
  EXPECT_TRUE(Listing(locked).empty());
}

TEST(Files, ReadWriteAndCreate) {
  TempDir dir;
  const std::string file = dir / "new/deeper/data.bin";
  EXPECT_TRUE(CreateDirectories(dir / "new/deeper"));
  EXPECT_TRUE(CreateDirectories(dir / "new/deeper"));  // already there
  // The explicit length keeps the bytes after the NUL; without it the string would end after "b"
  // with 4 bytes instead of 6. The line ending, the NUL and 0xFF together show that nothing is
  // translated or cut.
  const std::string bytes("a\r\nb\0\xFF", 6);
  {
    // The inner scope destroys the stream, which flushes and closes the file before it is read
    // back.
    std::ofstream out = OpenOutputStream(file);
    ASSERT_TRUE(out.good());
    out << bytes;
  }
  EXPECT_EQ(ReadFile(file), bytes);
  { OpenOutputStream(file) << "z"; }  // truncates
  EXPECT_EQ(ReadFile(file), "z");
  // "data.bin" is a regular file, so no folder can be made beneath it.
  EXPECT_FALSE(CreateDirectories(file + "/below"));
  EXPECT_FALSE(CreateDirectories(""));
  EXPECT_TRUE(OpenInputStream("").fail());
  // A path that cannot be converted yields a stream already in the failed state, so callers can
  // test it as they would after any failed open.
  EXPECT_TRUE(OpenOutputStream("bad\xFF").fail());
  EXPECT_TRUE(OpenInputStream(dir / "missing").fail());
  std::ifstream in = OpenInputStream(file, std::ios::binary);
  EXPECT_EQ(in.get(), 'z');
}

// ReadFile returns empty text both for a failure and for an empty file; the log is what tells them
// apart.
TEST(Files, ReadFileReportsWhatWentWrong) {
  TempDir dir;
  LogCapture capture;
  const std::string missing = dir / "missing.txt";
  EXPECT_EQ(ReadFile(missing), "");
  EXPECT_TRUE(capture.Contains(
      google::GLOG_WARNING, "[Filesystem] Could not open file for reading: \"" + missing + "\""));
  // A folder opens but cannot be read.
  EXPECT_EQ(ReadFile(dir.str()), "");
  EXPECT_TRUE(capture.Contains(google::GLOG_WARNING,
                               "[Filesystem] Failed to read from file: \"" + dir.str() + "\""));
  test::WriteFile(dir / "empty", "");
  // Drops the two warnings provoked above, so that the count below speaks for the empty file
  // alone.
  capture.Clear();
  EXPECT_EQ(ReadFile(dir / "empty"), "");
  EXPECT_EQ(capture.Lines().size(), 0u);
}

TEST(Files, RemoveFileAndDirectory) {
  TempDir dir;
  test::WriteFile(dir / "tree/a/b/c.txt", "x");
  test::WriteFile(dir / "file.txt", "x");
  fs::create_directory(dir / "empty");
  fs::create_symlink(dir / "nowhere", dir / "dangling");

  // RemoveFile takes a single entry, which may be an empty folder, but does not descend into a
  // full one.
  EXPECT_FALSE(RemoveFile(dir / "tree"));  // not empty
  EXPECT_TRUE(RemoveFile(dir / "empty"));
  EXPECT_FALSE(RemoveFile(dir / "empty"));  // nothing left to remove
  EXPECT_FALSE(RemoveFile(""));

  EXPECT_TRUE(RemoveDirectory(dir / "tree"));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  // A folder that is already gone counts as success here, whereas RemoveFile returns false when
  // there was nothing to remove.
  EXPECT_TRUE(RemoveDirectory(dir / "tree"));  // missing
  EXPECT_FALSE(RemoveDirectory(dir / "file.txt"));
  EXPECT_TRUE(fs::exists(dir / "file.txt"));
  // The link itself is an entry, so it is refused as something other than a folder rather than
  // passed over as missing.
  EXPECT_FALSE(RemoveDirectory(dir / "dangling"));
  EXPECT_TRUE(RemoveDirectory(""));
  EXPECT_FALSE(RemoveDirectory("bad\xFF"));
  EXPECT_TRUE(RemoveFile(dir / "file.txt"));
}

TEST(Files, RemoveDirectoryLogsWhatItCannotRemove) {
  TempDir dir;
  test::WriteFile(dir / "sealed/inner/x.txt", "x");
  test::GiveToNobody(dir.str());
  // Deleting "x.txt" needs write permission on the folder holding it, which is withheld, so the
  // recursive removal gets stuck there.
  fs::permissions(dir / "sealed/inner", fs::perms::owner_read | fs::perms::owner_exe);
  const std::string sealed = dir / "sealed";
  EXPECT_EQ(test::RunUnprivileged([&] {
              LogCapture child;
              const bool removed = RemoveDirectory(sealed);
              const auto texts = child.Texts(google::GLOG_WARNING, "Filesystem");
              // One warning is expected for the whole tree. Calling rfind with position 0 tests
              // for a prefix, leaving the rest of the message open.
              return !removed && texts.size() == 1 &&
                             texts[0].rfind("Failed to delete directory: ", 0) == 0
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_TRUE(fs::exists(dir / "sealed/inner/x.txt"));
}

}  // namespace
}  // namespace corvane::filesystem
