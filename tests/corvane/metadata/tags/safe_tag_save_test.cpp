// Tag writes through a checked copy: the file is replaced only when every step worked, and
// writers of one file (under any spelling of its path) take turns.

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include <taglib/flacfile.h>

#include "audio_fixtures.h"
#include "corvane/metadata/files/file_lock.h"
#include "corvane/metadata/tags/flac_file.h"
#include "corvane/metadata/tags/safe_tag_save.h"
#include "markers_test_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace corvane::metadata {
namespace {

namespace fs = boost::filesystem;
using corvane::test::LogCapture;
using corvane::test::ReadFile;
using corvane::test::TempDir;
using corvane::test::WriteFile;

// Runs SaveTagsSafely on small text files, with lambdas standing in for the tag library, and
// judges each save by what is left on disk. SaveTagsSafely hands the write callback the path to
// change, then hands the check callback the original and the changed copy; AppendTo is the usual
// write step and its stream state becomes the callback's answer. The later tests turn to the lock
// that NormaliseTagFilePath and TagFileLock give to all spellings of one path, first with a lock
// held by the test itself, then with two threads editing one FLAC file.
bool AppendTo(const std::string& copy, const std::string& text) {
  std::ofstream out(copy, std::ios::binary | std::ios::app);
  out << text;
  return static_cast<bool>(out);
}

TEST(SafeTagSave, ReplacesTheFileWithTheCheckedCopyAndKeepsItsPermissions) {
  TempDir dir;
  const std::string path = dir / "song.bin";
  WriteFile(path, "old");
  // Mode 0640 differs from the 0644 that a new file gets under the common umask 022, so a
  // replacement made with default permissions would fail the comparison at the end.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::string checked;
  const bool saved = SaveTagsSafely(
      path, [](const std::string& copy) { return AppendTo(copy, "+tag"); },
      [&checked](const std::string& original, const std::string& copy) {
        // While the check runs, the original must still hold its old bytes, because the
        // replacement may come only after the check has returned true.
        EXPECT_EQ(ReadFile(original), "old");
        checked = ReadFile(copy);
        return true;
      });
  EXPECT_TRUE(saved);
  EXPECT_EQ(checked, "old+tag");  // the check saw the written copy
  EXPECT_EQ(ReadFile(path), "old+tag");
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Comparing the whole folder listing also catches a working copy left under any name.
  EXPECT_EQ(test::FolderEntries(dir.str()), (std::vector<std::string>{"song.bin"}));
}

TEST(SafeTagSave, AFailedWriteOrCheckLeavesTheFileUntouchedAndNoCopy) {
  struct Case {
    const char* name;
    bool writeWorks;
    bool checkWorks;
    const char* warning;
  };
  // Each case lets exactly one step fail, so the warning text can be tied to that step.
  for (const Case& c :
       {Case{"write fails", false, true, "the tag library could not save the copy"},
        Case{"check fails", true, false, "the saved copy does not read back whole"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "song.bin";
    WriteFile(path, "old");
    LogCapture log;
    bool checkRan = false;
    const bool saved = SaveTagsSafely(
        path,
        [&](const std::string& copy) {
          // The bytes are appended in both cases, even when the callback then reports failure, so
          // an unchanged song proves that they went into a copy.
          AppendTo(copy, "+half");  // a write that broke off half-way
          return c.writeWorks;
        },
        [&](const std::string&, const std::string&) {
          checkRan = true;
          return c.checkWorks;
        });
    EXPECT_FALSE(saved);
    // A failed write must skip the check: checkRan stays false for "write fails" and becomes true
    // for "check fails".
    EXPECT_EQ(checkRan, c.writeWorks);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(test::FolderEntries(dir.str()), (std::vector<std::string>{"song.bin"}));
    // The warning names the resolved path, so the expected text is built from the canonical form
    // in case the temporary folder is itself reached through a link.
    fs::path canonical = fs::canonical(path);
    EXPECT_TRUE(log.Contains(google::GLOG_WARNING, "[Metadata] Failed to save the tags of '" +
                                                       canonical.string() + "': " + c.warning));
  }
}

TEST(SafeTagSave, OnlyAnExistingRegularFileIsWritten) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  // Three paths that are no regular file: one that does not exist, a folder and the empty string.
  for (const std::string& path : {dir / "missing.flac", dir / "folder", std::string()}) {
    SCOPED_TRACE(path);
    bool wrote = false;
    // The assignment records the call and also returns true, so a refusal cannot come from the
    // callback.
    EXPECT_FALSE(SaveTagsSafely(
        path, [&](const std::string&) { return wrote = true; },
        [](const std::string&, const std::string&) { return true; }));
    EXPECT_FALSE(wrote);
  }
  // A refused save must not create the missing file as a side effect.
  EXPECT_FALSE(fs::exists(dir / "missing.flac"));
}

TEST(SafeTagSave, AReadOnlyFileIsNotWrittenAndOneInAReadOnlyFolderIsWrittenInPlace) {
  TempDir dir;
  const std::string readOnlyFile = dir / "ro/song.bin";
  const std::string fileInReadOnlyFolder = dir / "rofolder/song.bin";
  WriteFile(readOnlyFile, "old");
  WriteFile(fileInReadOnlyFolder, "old");
  corvane::test::GiveToNobody(dir.str());
  fs::permissions(readOnlyFile,
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Read and search without write (0500): the song inside can still be opened, but no entry can be
  // created, renamed or removed in the folder.
  fs::permissions(dir / "rofolder", fs::perms::owner_read | fs::perms::owner_exe);
  // Root passes permission checks whatever the mode bits say, so the saves run without privileges.
  // The status tells which expectation broke: 1 when the read-only file was written, 2 when the
  // file in the read-only folder was not.
  const int status = corvane::test::RunUnprivileged([&] {
    const auto write = [](const std::string& copy) { return AppendTo(copy, "+tag"); };
    const auto check = [](const std::string&, const std::string&) { return true; };
    if (SaveTagsSafely(readOnlyFile, write, check)) return 1;
    // Writable itself, but no copy can be made beside it: the edit is not lost.
    if (!SaveTagsSafely(fileInReadOnlyFolder, write, check)) return 2;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(readOnlyFile), "old");
  EXPECT_EQ(ReadFile(fileInReadOnlyFolder), "old+tag");
  // Removing entries needs write permission on their folder, so it is given back before the
  // temporary folder goes away.
  fs::permissions(dir / "rofolder", fs::perms::owner_all);
  // No copy is left behind.
  EXPECT_EQ(test::FolderEntries(dir / "ro"), std::vector<std::string>{"song.bin"});
  EXPECT_EQ(test::FolderEntries(dir / "rofolder"), std::vector<std::string>{"song.bin"});
}

TEST(SafeTagSave, AWriteThroughASymbolicLinkChangesTheTargetAndKeepsTheLink) {
  TempDir dir;
  const std::string target = dir / "music/song.bin";
  WriteFile(target, "old");
  const std::string link = dir / "link.bin";
  fs::create_symlink(target, link);
  EXPECT_TRUE(SaveTagsSafely(
      link, [](const std::string& copy) { return AppendTo(copy, "+tag"); },
      [](const std::string&, const std::string&) { return true; }));
  // symlink_status looks at the link itself. A rename onto the unresolved path would have put a
  // regular file in the link's place and left the target old.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(ReadFile(target), "old+tag");
}

TEST(SafeTagSave, SpellingsOfOnePathShareOneLock) {
  TempDir dir;
  WriteFile(dir / "music/song.bin", "old");
  fs::create_symlink(dir / "music", dir / "linked");
  // The normalised path is the key of the lock. Dot segments and a linked folder must lead to the
  // same string, while a file that does not exist gives an empty one.
  const std::string normalised = NormaliseTagFilePath(dir / "music/song.bin");
  EXPECT_FALSE(normalised.empty());
  EXPECT_EQ(NormaliseTagFilePath(dir / "music/../music/./song.bin"), normalised);
  EXPECT_EQ(NormaliseTagFilePath(dir / "linked/song.bin"), normalised);
  EXPECT_EQ(NormaliseTagFilePath(dir / "music/none.bin"), "");

  std::atomic<bool> wrote{false};
  // Declared outside the block so that it outlives the held lock. Joining inside the block would
  // wait forever, since the writer needs that lock to finish.
  std::thread writer;
  {
    // The lock is taken before the writer starts; otherwise the writer could save first and the
    // test would show nothing.
    TagFileLock held(normalised);
    writer = std::thread([&] {
      SaveTagsSafely(
          dir / "linked/./song.bin",
          [&](const std::string& copy) {
            wrote = true;
            return AppendTo(copy, "+tag");
          },
          [](const std::string&, const std::string&) { return true; });
    });
    // A writer of another file is not held up meanwhile.
    WriteFile(dir / "music/other.bin", "x");
    EXPECT_TRUE(SaveTagsSafely(
        dir / "music/other.bin", [](const std::string&) { return true; },
        [](const std::string&, const std::string&) { return true; }));
    // The gate: the writer has come to the lock (or, were the lock broken, written).
    while (TagFileLock::UsersOf(normalised) < 2 && !wrote) std::this_thread::yield();
    // Two users are this holder and the waiting writer, so a false flag here means that the writer
    // has reached the lock and is stopped by it.
    EXPECT_FALSE(wrote);
  }
  // The block's end has released the lock, so the writer can now finish and its edit must arrive.
  writer.join();
  EXPECT_TRUE(wrote);
  EXPECT_EQ(ReadFile(dir / "music/song.bin"), "old+tag");
}

// Two plug-in instances editing one song at once: without the lock, one copy renamed over the
// other would lose that writer's edit.
TEST(SafeTagSave, ConcurrentWritersOfOneSongLoseNoEdit) {
  TempDir dir;
  const std::string path = test::MakeFlacFile(dir.str(), "song.flac");
  constexpr int kRounds = 8;
  std::thread titles([&] {
    for (int i = 0; i < kRounds; ++i) {
      MetadataValues values;
      values.title = "title " + std::to_string(i);
      EXPECT_TRUE(FlacFile(path).Write(values));
    }
  });
  std::thread artists([&] {
    for (int i = 0; i < kRounds; ++i) {
      MetadataValues values;
      values.artist = "artist " + std::to_string(i);
      // The other thread uses the plain path, so the two take turns only if "./" is normalised
      // away before locking.
      EXPECT_TRUE(FlacFile(dir / "./song.flac").Write(values));
    }
  });
  titles.join();
  artists.join();
  MetadataValues read;
  ASSERT_TRUE(FlacFile(path).Read(read));
  // Each thread sets one field and leaves the other unset, so both last edits must survive
  // together: "title 7" and "artist 7" after eight rounds. A save based on a stale copy could
  // bring back an older value of the other field.
  EXPECT_EQ(read.title, Optional<std::string>("title " + std::to_string(kRounds - 1)));
  EXPECT_EQ(read.artist, Optional<std::string>("artist " + std::to_string(kRounds - 1)));
  EXPECT_EQ(test::FolderEntries(dir.str()), (std::vector<std::string>{"song.flac", "source.wav"}));
}

}  // namespace
}  // namespace corvane::metadata
