// Nothing opens a track that is not a regular file: a FIFO or a link to a device named like a track
// is refused at once with a WARNING by every reader and writer, and a track that another program
// shrinks while it is being copied ends the write instead of hanging it. Each case runs in a child
// process with an alarm, so that a hang fails the test instead of stalling it.

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "corvane/metadata/sidecar/xml_file.h"
#include "corvane/metadata/tags/aiff_file.h"
#include "corvane/metadata/tags/flac_file.h"
#include "corvane/metadata/tags/mp3_file.h"
#include "corvane/metadata/tags/mp4_file.h"
#include "corvane/metadata/tags/ogg_file.h"
#include "corvane/metadata/tags/safe_tag_save.h"
#include "corvane/metadata/tags/wav_file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::metadata {
namespace {

namespace fs = boost::filesystem;
using corvane::test::LogCapture;
using corvane::test::TempDir;

constexpr unsigned kSecondsAllowed = 10;

// The body's exit status in a child killed by an alarm after kSecondsAllowed; -1 for a hang.
int InChildWithAlarm(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::alarm(kSecondsAllowed);
    const int status = body();
    std::fflush(nullptr);
    _exit(status);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Serializer {
  const char* extension;
  std::function<std::unique_ptr<MetadataSerializer>(const std::string&)> make;
};

const Serializer kSerializers[] = {
    {"aiff", [](const std::string& p) { return std::make_unique<AiffFile>(p); }},
    {"flac", [](const std::string& p) { return std::make_unique<FlacFile>(p); }},
    {"ogg", [](const std::string& p) { return std::make_unique<OggFile>(p); }},
    {"m4a", [](const std::string& p) { return std::make_unique<Mp4File>(p); }},
    {"mp3", [](const std::string& p) { return std::make_unique<Mp3File>(p); }},
    {"wav", [](const std::string& p) { return std::make_unique<WavFile>(p); }},
    {"xml", [](const std::string& p) { return std::make_unique<XmlFile>(p); }},
};

// 0 when a read and a write (with a BPM, which reads first) both fail with a WARNING.
int RefusesReadAndWrite(MetadataSerializer& serializer) {
  LogCapture log;
  MetadataValues read;
  if (serializer.Read(read)) return 1;
  const int afterRead = log.Count(google::GLOG_WARNING, "Metadata");
  if (afterRead == 0) return 2;
  MetadataValues edits;
  edits.title = "edit";
  edits.bpm = 120.0;
  if (serializer.Write(edits)) return 3;
  if (log.Count(google::GLOG_WARNING, "Metadata") == afterRead) return 4;
  return 0;
}

TEST(NotRegularFiles, AFifoOrADeviceLinkUnderEveryExtensionIsNeverOpened) {
  TempDir dir;
  for (const Serializer& serializer : kSerializers) {
    const std::string fifo = dir / (std::string("fifo.") + serializer.extension);
    const std::string device = dir / (std::string("zero.") + serializer.extension);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    fs::create_symlink("/dev/zero", device);
    for (const std::string& path : {fifo, device}) {
      SCOPED_TRACE(path);
      EXPECT_EQ(InChildWithAlarm([&] { return RefusesReadAndWrite(*serializer.make(path)); }), 0);
    }
    struct stat info {};
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(device)));
  }
}

// A sync client or another program rewriting the track shorter while the writer copies it.
TEST(NotRegularFiles, ATrackThatShrinksDuringTheCopyEndsTheWrite) {
  TempDir dir;
  const std::string path = dir / "song.bin";
  const std::string full(4 << 20, 'a');
  corvane::test::WriteFile(path, full);
  const int status = InChildWithAlarm([&] {
    std::atomic<bool> done{false};
    std::thread shrinker([&] {
      for (bool shortNow = false; !done; shortNow = !shortNow) {
        if (shortNow) {
          fs::resize_file(path, 1 << 20);
        } else {
          std::ofstream(path, std::ios::binary | std::ios::trunc) << full;
        }
      }
    });
    LogCapture log;
    int unloggedFailures = 0;
    for (int round = 0; round < 20; ++round) {
      const int warningsBefore = log.Count(google::GLOG_WARNING, "Metadata");
      const bool saved = SaveTagsSafely(
          path, [](const std::string&) { return true; },
          [](const std::string&, const std::string&) { return true; });
      if (!saved && log.Count(google::GLOG_WARNING, "Metadata") == warningsBefore) {
        ++unloggedFailures;
      }
    }
    done = true;
    shrinker.join();
    return unloggedFailures == 0 ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  // No copy is left behind.
  for (fs::directory_iterator it(dir.str()), end; it != end; ++it) {
    EXPECT_EQ(it->path().filename().string(), "song.bin");
  }
}

}  // namespace
}  // namespace corvane::metadata
