// Track paths from stored projects and from clients may hold "." and ".." or name a network
// share: a sidecar path is derived only from the collapsed path, and never leaves the sidecar
// folder.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "corvane/filesystem/path_grammar.h"
#include "corvane/metadata/sidecar/sidecar_path.h"
#include "corvane/metadata/store/metadata_serializer_provider.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::metadata {
namespace {

using corvane::test::LogCapture;

TEST(SidecarPath, CollapsingDots) {
  struct Case {
    PathStyle style;
    std::string track;
    std::string collapsed;  // empty: refused
  };
  const PathStyle posix = PathStyle::kPosix;
  const PathStyle windows = PathStyle::kWindows;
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
      // A name that would come first and read as a drive.
      {windows, ".\\C:..\\c:", ""},
      {windows, "x\\..\\C:..\\a.mp3", ""},
      {windows, "x/../D:a.mp3", ""},
      {windows, "x\\C:..\\a.mp3", "x\\C:..\\a.mp3"},
      {posix, "x/../C:../a.mp3", "C:../a.mp3"},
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
        std::make_unique<MetadataSerializerDirectoryProviderImpl>(c.style, "/home/ann/Music"),
        nullptr);
    LogCapture log;
    EXPECT_EQ(provider.GetXmlPath(c.track), "");
    EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Metadata"), std::vector<std::string>{c.warning});
  }
}

TEST(SidecarPath, DotsInTrackPathsStayInsideTheSidecarFolder) {
  MetadataSerializerProviderImpl provider(std::make_unique<MetadataSerializerDirectoryProviderImpl>(
                                              PathStyle::kPosix, "/home/ann/Music"),
                                          nullptr);
  EXPECT_EQ(provider.GetXmlPath("/home/ann/../../../etc/passwd"),
            "/home/ann/Music/_Corvane_/Metadata/etc/passwd.xml");
  EXPECT_EQ(provider.GetXmlPath("/a/./b/../c.mp3"),
            "/home/ann/Music/_Corvane_/Metadata/a/c.mp3.xml");
  EXPECT_EQ(provider.GetXmlPath("x/../a.mp3"), "/home/ann/Music/_Corvane_/Metadata/a.mp3.xml");
}

// Paths pieced together at random from names, dots, separators, drive colons and network
// prefixes: every sidecar path that comes out lies inside the sidecar folder and climbs nowhere.
TEST(SidecarPath, RandomTrackPathsNeverLeaveTheSidecarFolder) {
  const std::vector<std::string> pieces = {"a",  "b.mp3", ".",  "..", "/",   "//", "\\",
                                           "\\", "C:",    "c:", ":",  "...", " ",  "x.flac"};
  struct Style {
    PathStyle style;
    std::string music;
    std::string folder;
  };
  const Style styles[] = {
      {PathStyle::kPosix, "/home/ann/Music", "/home/ann/Music/_Corvane_/Metadata/"},
      {PathStyle::kWindows, "C:\\Users\\Ann\\Music", "C:/Users/Ann/Music/_Corvane_/Metadata\\"},
  };
  std::mt19937 random(11);
  for (const Style& style : styles) {
    MetadataSerializerProviderImpl provider(
        std::make_unique<MetadataSerializerDirectoryProviderImpl>(style.style, style.music),
        nullptr);
    const filesystem::PathGrammar grammar(style.style);
    int derived = 0;
    for (int i = 0; i < 20000; ++i) {
      std::string track;
      const int count = 1 + static_cast<int>(random() % 8);
      for (int j = 0; j < count; ++j) track += pieces[random() % pieces.size()];
      LogCapture quiet;
      const std::string sidecar = provider.GetXmlPath(track);
      if (sidecar.empty()) continue;
      ++derived;
      SCOPED_TRACE("track '" + track + "', sidecar '" + sidecar + "'");
      // A Windows drive other than the Music folder's has its metadata folder at its root.
      const std::string root = grammar.RootName(sidecar);
      const std::string folder = style.style == PathStyle::kWindows && root != "C:"
                                     ? root + "/_Corvane_/Metadata\\"
                                     : style.folder;
      EXPECT_EQ(sidecar.rfind(folder, 0), 0u);
      EXPECT_GT(sidecar.size(), folder.size() + 4);
      for (const std::string& element : grammar.Elements(sidecar)) {
        EXPECT_NE(element, "..");
        EXPECT_NE(element, ".");
      }
    }
    EXPECT_GT(derived, 1000);
  }
}

// A refused sidecar is no sidecar: nothing is written anywhere for the track.
TEST(SidecarPath, ARefusedSidecarTrackWritesNothing) {
  corvane::test::TempDir dir;
  const std::string music = dir / "Music";
  MetadataSerializerProviderImpl provider(
      std::make_unique<MetadataSerializerDirectoryProviderImpl>(PathStyle::kPosix, music), nullptr);
  const std::string escaping = "../../x.mov";
  std::unique_ptr<MetadataSerializer> serializer = provider.CreateSerializer(escaping);
  ASSERT_NE(serializer, nullptr);
  EXPECT_EQ(serializer->GetPath(), "");
  MetadataValues values;
  values.bpm = 120.0;
  EXPECT_FALSE(serializer->Write(values));
  EXPECT_FALSE(boost::filesystem::exists(music));
}

}  // namespace
}  // namespace corvane::metadata
