// A tag write keeps the user's file what it was: its owner, group, mode, other names and extended
// attributes, whether it is saved through a renamed copy or in place; and no hidden copy outlives
// its writer, a killed one included. Each case runs as an unprivileged user on a real FLAC file.

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "corvane/metadata/files/temporary_copy.h"
#include "corvane/metadata/tags/flac_file.h"
#include "corvane/platform/open_file.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace corvane::metadata {
namespace {

namespace fs = boost::filesystem;
using corvane::test::RunUnprivileged;
using corvane::test::TempDir;

// Handed to chown and to the writer's group list as a bare number, so no such group has to exist
// on the machine.
constexpr unsigned kSharedGroup = 65500;
// Attributes in the "user." namespace can be set by ordinary users who may write the file. The
// temporary folder's file system has to support them, or the setxattr assertion fails.
constexpr char kRating[] = "user.rating";

// Follows symbolic links, as stat does. A failed call records a test failure but does not stop the
// case: the caller then compares against an all-zero struct.
struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// Opens the track anew, so it reports what is on disk. The two placeholders let a failed
// comparison tell an unreadable file from one without a title.
std::string TitleOf(const std::string& path) {
  MetadataValues values;
  if (!FlacFile(path).Read(values)) return "<unread>";
  return values.title.IsSet() ? values.title.Value() : "<none>";
}

// Hidden copies of the track in a folder. Tests that look into the shared temporary folder give
// their track a name of its own, since other test processes write tracks there at the same time.
std::vector<std::string> CopiesIn(const std::string& folder, const std::string& name) {
  std::vector<std::string> copies;
  boost::system::error_code error;
  // The error_code forms do not throw: a folder that cannot be opened, or an error midway, ends
  // the scan with what was found so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    // A starts-with test: for "song.flac" it matches ".song.flac.aaaa-bbbb-cccc.tmp", but not the
    // track itself, which lacks the leading dot.
    if (entry.rfind("." + name + ".", 0) == 0) copies.push_back(entry);
  }
  return copies;
}

// Writes only the title, in the unprivileged context of RunUnprivileged, with the given groups.
// The lambda answers 0 for a successful write and 1 for a failed one, so callers expect 0.
int WriteTitleAsNobody(const std::string& path, const std::string& title,
                       const std::vector<unsigned>& groups = {}) {
  return RunUnprivileged(
      [&] {
        MetadataValues values;
        values.title = title;
        return FlacFile(path).Write(values) ? 0 : 1;
      },
      groups);
}

// The writer is neither owner of the folder nor of the track and gets in by group permission
// alone. An unprivileged process cannot give a file to root, so a renamed copy would end up owned
// by the writer; owner 0 after the write means the existing file was kept.
TEST(TrackIdentity, AGroupSharedTrackKeepsItsOwnerGroupAndMode) {
  TempDir dir;
  const std::string folder = dir / "shared";
  fs::create_directories(folder);
  const std::string path = test::MakeFlacFile(folder, "song.flac");
  ASSERT_EQ(::chown(folder.c_str(), 0, kSharedGroup), 0);
  // The leading 2 is the set-group-id bit: files created in this folder take the folder's group
  // instead of the creator's.
  ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
  ASSERT_EQ(::chown(path.c_str(), 0, kSharedGroup), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);

  EXPECT_EQ(WriteTitleAsNobody(path, "shared edit", {kSharedGroup}), 0);
  const struct stat after = StatOf(path);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_gid, kSharedGroup);
  EXPECT_EQ(after.st_mode & 07777, 0664u);
  EXPECT_EQ(TitleOf(path), "shared edit");
  EXPECT_TRUE(CopiesIn(folder, "song.flac").empty());
}

TEST(TrackIdentity, TheUsersOwnTrackInAGroupFolderIsReplacedWithItsGroupAndMode) {
  TempDir dir;
  const std::string path = test::MakeFlacFile(dir.str(), "song.flac");
  corvane::test::GiveToNobody(dir.str());
  ASSERT_EQ(::chown(path.c_str(), corvane::test::kNobodyId, kSharedGroup), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // The old file still exists while its copy is made, so the two cannot share an inode number; a
  // changed number later proves a replacement.
  const ino_t before = StatOf(path).st_ino;

  EXPECT_EQ(WriteTitleAsNobody(path, "mine", {kSharedGroup}), 0);
  const struct stat after = StatOf(path);
  EXPECT_NE(after.st_ino, before);  // saved through the checked copy
  EXPECT_EQ(after.st_uid, corvane::test::kNobodyId);
  EXPECT_EQ(after.st_gid, kSharedGroup);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(TitleOf(path), "mine");
}

TEST(TrackIdentity, OtherNamesOfTheTrackSeeTheEdit) {
  TempDir dir;
  const std::string path = test::MakeFlacFile(dir.str(), "linked song.flac");
  const std::string other = dir / "other name.flac";
  fs::create_hard_link(path, other);
  corvane::test::GiveToNobody(dir.str());

  EXPECT_EQ(WriteTitleAsNobody(path, "linked"), 0);
  // Renaming a copy over one name would leave the other on the old inode with the old title. One
  // shared inode and a link count of 2 show that neither name was split off.
  EXPECT_EQ(StatOf(path).st_ino, StatOf(other).st_ino);
  EXPECT_EQ(StatOf(path).st_nlink, 2u);
  EXPECT_EQ(TitleOf(other), "linked");
  EXPECT_TRUE(CopiesIn(dir.str(), "linked song.flac").empty());
  EXPECT_TRUE(CopiesIn(fs::temp_directory_path().string(), "linked song.flac").empty());
}

TEST(TrackIdentity, ASymbolicLinkStaysALinkAndItsTargetGetsTheEdit) {
  TempDir dir;
  fs::create_directories(dir / "music");
  const std::string target = test::MakeFlacFile(dir / "music", "song.flac");
  const std::string link = dir / "link.flac";
  fs::create_symlink(target, link);
  corvane::test::GiveToNobody(dir.str());

  EXPECT_EQ(WriteTitleAsNobody(link, "through the link"), 0);
  // symlink_status looks at the link itself, where status would follow it. A rename onto the
  // link's own path would have left a regular file here and the target unedited.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(TitleOf(target), "through the link");
}

TEST(TrackIdentity, ExtendedAttributesStay) {
  TempDir dir;
  const std::string path = test::MakeFlacFile(dir.str(), "song.flac");
  corvane::test::GiveToNobody(dir.str());
  // Attributes belong to the inode, so a save through a renamed copy keeps this one only if it is
  // carried over. One byte is stored, without a terminating zero.
  ASSERT_EQ(::setxattr(path.c_str(), kRating, "5", 1, 0), 0);

  EXPECT_EQ(WriteTitleAsNobody(path, "rated"), 0);
  // Zero-filled, so the single byte that getxattr returns is already a terminated string for the
  // comparison below.
  char value[8] = {};
  EXPECT_EQ(::getxattr(path.c_str(), kRating, value, sizeof value), 1);
  EXPECT_EQ(std::string(value), "5");
  EXPECT_EQ(TitleOf(path), "rated");
}

TEST(TrackIdentity, AWritableTrackInAReadOnlyFolderIsWrittenInPlace) {
  TempDir dir;
  const std::string folder = dir / "readonly";
  fs::create_directories(folder);
  const std::string path = test::MakeFlacFile(folder, "read-only folder song.flac");
  corvane::test::GiveToNobody(dir.str());
  // Set after GiveToNobody so that the folder ends up as root's. With mode 0755 the writer can
  // then neither create nor rename anything in it, though it may still write the track.
  ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  const ino_t before = StatOf(path).st_ino;

  EXPECT_EQ(WriteTitleAsNobody(path, "in place"), 0);
  EXPECT_EQ(StatOf(path).st_ino, before);
  EXPECT_EQ(TitleOf(path), "in place");
  // Decodes the whole stream, since a write into the existing file must leave the audio intact as
  // well as the title.
  EXPECT_EQ(corvane::test::Run("flac -s -t " + test::Quoted(path)), 0);
  EXPECT_TRUE(CopiesIn(fs::temp_directory_path().string(), "read-only folder song.flac").empty());
}

// A copy that a killed writer left is removed by the next write; one that a live writer holds
// (locked) is not.
TEST(TrackIdentity, StaleCopiesAreRemovedAndLiveOnesKept) {
  TempDir dir;
  const std::string path = test::MakeFlacFile(dir.str(), "song.flac");
  const std::string stale = dir / ".song.flac.aaaa-bbbb-cccc.tmp";
  const std::string live = dir / ".song.flac.dddd-eeee-ffff.tmp";
  // Shares the prefix and the ".tmp" ending with the copies but lacks the three dash-separated
  // parts, so the clean-up has to judge the whole name and not just its ends.
  const std::string unrelated = dir / ".song.flac.notes.tmp";
  for (const std::string& file : {stale, live, unrelated}) corvane::test::WriteFile(file, "x");
  platform::OpenFile holder;
  ASSERT_EQ(platform::OpenFile::OpenRegular(live, platform::OpenFile::Mode::kRead, holder),
            platform::OpenResult::kOpened);
  // Holder and writer run in the same process here, so the lock must be visible between two
  // separate opens of one process. The holder stays in scope, and with it the lock, until the
  // checks are done.
  ASSERT_TRUE(holder.TryLock());

  MetadataValues values;
  values.title = "cleaned";
  ASSERT_TRUE(FlacFile(path).Write(values));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(unrelated));
}

TEST(TrackIdentity, AWriterKilledMidWriteLeavesNothingAfterTheNextWrite) {
  TempDir dir;
  // Long enough that the copy exists for a while during every write.
  ASSERT_EQ(
      corvane::test::Run("sox -n -r 44100 -c 2 -b 16 " + test::Quoted(dir / "long.wav") +
                         " synth 20 whitenoise 2>/dev/null && flac -s -0 -o " +
                         test::Quoted(dir / "song.flac") + " " + test::Quoted(dir / "long.wav")),
      0);
  const std::string path = dir / "song.flac";
  corvane::test::GiveToNobody(dir.str());

  // The kill may land just after a write has finished and its copy is gone, so the attempt is
  // repeated up to 20 times. The loop goes on only while no copy is left, so an older one cannot
  // satisfy the next wait.
  bool leftOver = false;
  for (int attempt = 0; attempt < 20 && !leftOver; ++attempt) {
    // Empties the stdio buffers before the fork, or the child would hold a second copy of any
    // pending output.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The same user as the next writer: nobody may judge another user's copies.
      if (::geteuid() == 0 &&
          (::setgroups(0, nullptr) != 0 || ::setgid(corvane::test::kNobodyId) != 0 ||
           ::setuid(corvane::test::kNobodyId) != 0)) {
        // Leaves without running exit handlers or the rest of the test program in the child.
        _exit(126);
      }
      for (int round = 0;; ++round) {
        MetadataValues values;
        values.title = "round " + std::to_string(round);
        FlacFile(path).Write(values);
      }
    }
    // Polls without sleeping, because a copy exists only briefly and a pause could miss it.
    while (CopiesIn(dir.str(), "song.flac").empty()) {
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Checked after waitpid: the child is gone by then, so no late rename or removal can change
    // the answer.
    leftOver = !CopiesIn(dir.str(), "song.flac").empty();
  }
  ASSERT_TRUE(leftOver) << "no write was ever caught with its copy";
  // The track itself must still decode, whichever moment of a write the kill hit.
  EXPECT_EQ(corvane::test::Run("flac -s -t " + test::Quoted(path)), 0);

  EXPECT_EQ(WriteTitleAsNobody(path, "clean"), 0);
  EXPECT_EQ(TitleOf(path), "clean");
  EXPECT_TRUE(CopiesIn(dir.str(), "song.flac").empty());
}

}  // namespace
}  // namespace corvane::metadata
