// Track paths from stored projects and from clients may hold "." and ".." or name a network
// share: a sidecar path is derived only from the collapsed path, and never leaves the sidecar
// folder.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <memory>
#include <string>
#include <vector>

#include "corvane/metadata/metadata_serializer_provider.h"
#include "corvane/metadata/sidecar_path.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::metadata {
namespace {

using corvane::test::LogCapture;

// Pins down how a track path becomes a sidecar path, in two layers. CollapseTrackPath is first
// called on its own over a table for both path styles, working on text alone, with an empty string
// as its refusal. The other tests go through MetadataSerializerProviderImpl, whose directory
// provider holds the style and the music folder: a refusal there becomes an empty XML path and one
// warning. The last test follows a refusal on to a serializer that exists but cannot write.
TEST(SidecarPath, CollapsingDots) {
  struct Case {
    PathStyle style;
    std::string track;
    std::string collapsed;  // empty: refused
  };
  const PathStyle posix = PathStyle::kPosix;
  const PathStyle windows = PathStyle::kWindows;
  // Two Windows rows trace the root rule. In C:\a\..\..\Windows\x.mp3 the first ".." removes "a"
  // and the second finds the drive root and is dropped. C:..\a.mp3 has no separator after the
  // drive, so it is relative, its ".." has nothing to remove, and it is refused.
  const std::vector<Case> cases = {
      {posix, "/home/ann/a.mp3", "/home/ann/a.mp3"},
      {posix, "/home/./ann//a.mp3", "/home/ann/a.mp3"},
      {posix, "/home/ann/../bob/a.mp3", "/home/bob/a.mp3"},
      // Nothing lies above the root: the path stays below it.
      {posix, "/home/../../../etc/passwd", "/etc/passwd"},
      {posix, "/..", ""},
      {posix, "a.mp3", "a.mp3"},
      {posix, "x/../a.mp3", "a.mp3"},
      {posix, "./a.mp3", "a.mp3"},
      // A relative path that climbs would climb out of the sidecar folder.
      {posix, "../a.mp3", ""},
      {posix, "x/../../etc/a.mp3", ""},
      // No file named.
      {posix, "/home/ann/", ""},
      {posix, "/home/ann/.", ""},
      {posix, "/home/ann/..", ""},
      {posix, "/", ""},
      {posix, "", ""},
      {posix, "/a/..\\b.mp3", "/a/..\\b.mp3"},  // one name here
      {windows, "C:\\Users\\Ann\\Music\\Pop\\a.mp3", "C:\\Users\\Ann\\Music\\Pop\\a.mp3"},
      {windows, "C:/x/y.flac", "C:\\x\\y.flac"},
      {windows, "C:\\a\\..\\..\\Windows\\x.mp3", "C:\\Windows\\x.mp3"},
      {windows, "C:\\a/.\\b\\..\\c.wav", "C:\\a\\c.wav"},
      {windows, "C:a.mp3", "C:a.mp3"},
      {windows, "C:..\\a.mp3", ""},
      {windows, "..\\a.mp3", ""},
      {windows, "C:\\Music\\", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CollapseTrackPath(c.track, c.style), c.collapsed) << c.track;
  }
}

TEST(SidecarPath, RefusedTracksGetNoSidecarAndALogLine) {
  struct Case {
    PathStyle style;
    std::string track;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {PathStyle::kPosix, "../../etc/shadow.mp3",
       "No sidecar file for '../../etc/shadow.mp3': it names no file inside its folder."},
      {PathStyle::kPosix, "//server/share/a.mp3",
       "No sidecar file for the network path '//server/share/a.mp3'."},
      {PathStyle::kWindows, "\\\\server\\share\\a.mp3",
       "No sidecar file for the network path '\\\\server\\share\\a.mp3'."},
      {PathStyle::kWindows, "/\\server\\share\\a.mp3",
       "No sidecar file for the network path '/\\server\\share\\a.mp3'."},
      {PathStyle::kWindows, "\\\\?\\C:\\a.mp3",
       "No sidecar file for the network path '\\\\?\\C:\\a.mp3'."},
      {PathStyle::kWindows, "..\\a.mp3",
       "No sidecar file for '..\\a.mp3': it names no file inside its folder."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.track);
    MetadataSerializerProviderImpl provider(
        std::make_unique<MetadataSerializerDirectoryProviderImpl>(c.style, "/home/ann/Music"), nullptr);
    LogCapture log;
    EXPECT_EQ(provider.GetXmlPath(c.track), "");
    // The whole list is compared, so a second warning for the same track would fail as well.
    EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Metadata"), std::vector<std::string>{c.warning});
  }
}

TEST(SidecarPath, DotsInTrackPathsStayInsideTheSidecarFolder) {
  MetadataSerializerProviderImpl provider(
      std::make_unique<MetadataSerializerDirectoryProviderImpl>(PathStyle::kPosix, "/home/ann/Music"),
      nullptr);
  // The first two ".." remove "ann" and "home", the third is dropped at the root, and /etc/passwd
  // is then placed below the metadata folder.
  EXPECT_EQ(provider.GetXmlPath("/home/ann/../../../etc/passwd"),
            "/home/ann/Music/_Corvane_/Metadata/etc/passwd.xml");
  // The suffix is added after the full name, so c.mp3 gives c.mp3.xml and keeps its own extension.
  EXPECT_EQ(provider.GetXmlPath("/a/./b/../c.mp3"), "/home/ann/Music/_Corvane_/Metadata/a/c.mp3.xml");
  EXPECT_EQ(provider.GetXmlPath("x/../a.mp3"), "/home/ann/Music/_Corvane_/Metadata/a.mp3.xml");
}

// A refused sidecar is no sidecar: nothing is written anywhere for the track.
TEST(SidecarPath, ARefusedSidecarTrackWritesNothing) {
  corvane::test::TempDir dir;
  // The folder is not created here, so finding it at the end would reveal a stray write.
  const std::string music = dir / "Music";
  MetadataSerializerProviderImpl provider(
      std::make_unique<MetadataSerializerDirectoryProviderImpl>(PathStyle::kPosix, music), nullptr);
  const std::string escaping = "../../x.mov";
  std::unique_ptr<MetadataSerializer> serializer = provider.CreateSerializer(escaping);
  ASSERT_NE(serializer, nullptr);
  EXPECT_EQ(serializer->GetPath(), "");
  MetadataValues values;
  // With a value set, the failed write cannot be put down to having nothing to write.
  values.bpm = 120.0;
  EXPECT_FALSE(serializer->Write(values));
  EXPECT_FALSE(boost::filesystem::exists(music));
}

}  // namespace
}  // namespace corvane::metadata
