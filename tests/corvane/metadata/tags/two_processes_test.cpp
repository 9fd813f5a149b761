// Two processes (two hosts, or a host that runs each plug-in in its own process) writing different
// fields of one track at the same moment: both edits survive, in the track's tags and in a sidecar.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "audio_fixtures.h"
#include "corvane/metadata/sidecar/xml_file.h"
#include "corvane/metadata/tags/flac_file.h"
#include "corvane/metadata/tags/mp3_file.h"
#include "mp3_fixture.h"
#include "support/temp_dir.h"

namespace corvane::metadata {
namespace {

using corvane::test::TempDir;

constexpr int kRounds = 20;

using MakeSerializer = std::function<std::unique_ptr<MetadataSerializer>()>;

// Starts a writer process that waits on the gate and then writes the edits once.
pid_t StartWriter(const int gate[2], const MakeSerializer& make, const MetadataValues& edits) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child != 0) return child;
  ::close(gate[1]);
  char byte;
  // The gate opens for both writers at once when the parent closes its end.
  while (::read(gate[0], &byte, 1) > 0) {
  }
  _exit(make()->Write(edits) ? 0 : 1);
}

int ExitStatus(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteFromTwoProcesses(const MakeSerializer& make) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    MetadataValues title;
    title.title = "title " + std::to_string(round);
    MetadataValues artist;
    artist.artist = "artist " + std::to_string(round);
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t first = StartWriter(gate, make, title);
    const pid_t second = StartWriter(gate, make, artist);
    ::close(gate[0]);
    ::close(gate[1]);
    EXPECT_EQ(ExitStatus(first), 0);
    EXPECT_EQ(ExitStatus(second), 0);
    MetadataValues read;
    ASSERT_TRUE(make()->Read(read));
    EXPECT_EQ(read.title, title.title);
    EXPECT_EQ(read.artist, artist.artist);
  }
}

TEST(TwoProcesses, BothEditsOfAnMp3Survive) {
  TempDir dir;
  const std::string path = test::MakeMp3File(dir.str(), "song.mp3");
  WriteFromTwoProcesses([&] { return std::make_unique<Mp3File>(path); });
}

TEST(TwoProcesses, BothEditsOfAFlacSurvive) {
  TempDir dir;
  const std::string path = test::MakeFlacFile(dir.str(), "song.flac");
  WriteFromTwoProcesses([&] { return std::make_unique<FlacFile>(path); });
}

TEST(TwoProcesses, BothEditsOfASidecarSurvive) {
  TempDir dir;
  const std::string path = dir / "_Corvane_/Metadata/music/song.mp3.xml";
  WriteFromTwoProcesses([&] { return std::make_unique<XmlFile>(path); });
}

}  // namespace
}  // namespace corvane::metadata
