// The file pieces under every tag and sidecar save: opening only regular files, the lock across
// processes that follows a track replaced by a rename, copies that notice a changing source, and
// the removal of copies that no writer holds.

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "corvane/metadata/files/file_lock.h"
#include "corvane/metadata/files/temporary_copy.h"
#include "corvane/metadata/files/track_file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::metadata {
namespace {

namespace fs = boost::filesystem;
using corvane::test::LogCapture;
using corvane::test::ReadFile;
using corvane::test::TempDir;
using corvane::test::WriteFile;
using platform::OpenFile;

// Whether the kernel lists a writer waiting for the whole-file lock of the file (a "->" line of
// /proc/locks naming its inode as "major:minor:inode").
bool SomeoneWaitsToLock(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(TrackFile, OnlyRegularFilesAreOpenedAndOthersAreRefusedAtOnce) {
  TempDir dir;
  WriteFile(dir / "song.flac", "bytes");
  ASSERT_EQ(::mkfifo((dir / "fifo.flac").c_str(), 0666), 0);
  fs::create_symlink("/dev/zero", dir / "zero.mp3");
  fs::create_directories(dir / "folder.ogg");

  OpenFile file;
  EXPECT_TRUE(OpenTrackFile(dir / "song.flac", OpenFile::Mode::kRead, file));
  char bytes[5];
  EXPECT_EQ(file.ReadAt(0, bytes, sizeof bytes), 5);
  for (const char* name : {"fifo.flac", "zero.mp3", "folder.ogg"}) {
    SCOPED_TRACE(name);
    LogCapture log;
    EXPECT_FALSE(OpenTrackFile(dir / name, OpenFile::Mode::kReadWrite, file));
    EXPECT_TRUE(log.Contains(google::GLOG_WARNING, "[Metadata] '" + (dir / name) +
                                                       "' is not a regular file; its tags are not "
                                                       "opened"));
  }
  LogCapture log;
  EXPECT_FALSE(OpenTrackFile(dir / "none.flac", OpenFile::Mode::kRead, file));
  EXPECT_EQ(log.Count(google::GLOG_WARNING, "Metadata"), 1);
}

// A writer that waited for the lock of a track that another writer then replaced takes the lock
// of the new file, not of the old one that no longer has the name.
TEST(TrackFile, TheLockFollowsATrackReplacedWhileWaiting) {
  TempDir dir;
  const std::string path = dir / "song.flac";
  WriteFile(path, "old");
  OpenFile holder;
  ASSERT_EQ(OpenFile::OpenRegular(path, OpenFile::Mode::kRead, holder),
            platform::OpenResult::kOpened);
  ASSERT_TRUE(holder.Lock());

  LockedTrack waiter;
  bool locked = false;
  std::thread writer([&] { locked = waiter.Lock(path); });
  while (!SomeoneWaitsToLock(path)) std::this_thread::yield();
  WriteFile(dir / "new.flac", "new");
  fs::rename(dir / "new.flac", path);
  holder.Close();
  writer.join();

  ASSERT_TRUE(locked);
  EXPECT_TRUE(waiter.StillNamed());
  char bytes[3];
  ASSERT_EQ(waiter.File().ReadAt(0, bytes, sizeof bytes), 3);
  EXPECT_EQ(std::string(bytes, 3), "new");
}

TEST(TemporaryCopy, ACopyWholeOrOfASourceThatChanged) {
  TempDir dir;
  const std::string source = dir / "song.bin";
  const std::string content(3 << 20, 'x');
  WriteFile(source, content);
  OpenFile file;
  ASSERT_EQ(OpenFile::OpenRegular(source, OpenFile::Mode::kRead, file),
            platform::OpenResult::kOpened);
  const struct {
    const char* name;
    std::uint64_t expected;
    TemporaryCopy::Copied result;
  } cases[] = {
      {"whole", content.size(), TemporaryCopy::Copied::kWhole},
      {"shrunk since it was looked at", content.size() + 1, TemporaryCopy::Copied::kSourceChanged},
      {"grown since it was looked at", content.size() - (1 << 20),
       TemporaryCopy::Copied::kSourceChanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string copyPath;
    {
      TemporaryCopy copy;
      std::string error;
      ASSERT_TRUE(copy.Create(dir.str(), "song.bin", error)) << error;
      copyPath = copy.Path();
      EXPECT_EQ(copy.CopyFrom(file, c.expected, error), c.result) << error;
      if (c.result == TemporaryCopy::Copied::kWhole) EXPECT_EQ(ReadFile(copyPath), content);
    }
    EXPECT_FALSE(fs::exists(copyPath));  // removed with the object
  }
}

TEST(TemporaryCopy, OnlyCopiesThatNobodyHoldsAreStale) {
  TempDir dir;
  TemporaryCopy live;
  std::string error;
  ASSERT_TRUE(live.Create(dir.str(), "song.flac", error)) << error;
  const std::string stale = dir / ".song.flac.0123-4567-89ab.tmp";
  const std::string ofAnotherTrack = dir / ".other.flac.0123-4567-89ab.tmp";
  const std::string notACopy = dir / ".song.flac.notes.tmp";
  for (const std::string& path : {stale, ofAnotherTrack, notACopy}) WriteFile(path, "x");

  RemoveStaleCopies(dir.str(), "song.flac");
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live.Path()));
  EXPECT_TRUE(fs::exists(ofAnotherTrack));
  EXPECT_TRUE(fs::exists(notACopy));
}

TEST(SidecarLock, ANestedHolderIsNotTheOutermostAndTheFolderIsMade) {
  TempDir dir;
  const std::string sidecar = dir / "_Corvane_/Metadata/song.mp3.xml";
  TagFileLock outer(NormaliseNewFilePath(sidecar));
  EXPECT_TRUE(outer.IsOutermost());
  {
    TagFileLock inner(NormaliseNewFilePath(sidecar));
    EXPECT_FALSE(inner.IsOutermost());
    EXPECT_EQ(TagFileLock::UsersOf(NormaliseNewFilePath(sidecar)), 2);
  }
  SidecarLock nested(sidecar);  // the thread holds the lock already: no folder lock is waited for
  TagFileLock other(NormaliseNewFilePath(dir / "other.xml"));
  EXPECT_TRUE(other.IsOutermost());

  SidecarLock fresh(dir / "new/folder/song.xml");
  EXPECT_TRUE(fs::is_directory(dir / "new/folder"));
}

}  // namespace
}  // namespace corvane::metadata
