// Where sidecar files go: the metadata folder of a track, its path below the root and the
// sidecar path they make, under Windows rules (drives, network shares, a Music folder on C:) and
// under the POSIX rules of real paths on this system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "corvane/metadata/sidecar/metadata_directories.h"
#include "corvane/metadata/store/metadata_serializer_provider.h"
#include "support/log_capture.h"

namespace corvane::metadata {
namespace {

// Builds a provider with a fixed path style and Music folder, so the results do not depend on the
// system the tests run on. It takes ownership of the directory provider made here.
std::unique_ptr<MetadataSerializerProviderImpl> Provider(PathStyle style,
                                                         const std::string& music) {
  return std::make_unique<MetadataSerializerProviderImpl>(
      std::make_unique<MetadataSerializerDirectoryProviderImpl>(style, music), nullptr);
}

// One track with the three results expected for it. An empty sidecar means that the track gets
// none.
struct Case {
  std::string track;
  std::string metadataFolder;
  std::string belowRoot;
  std::string sidecar;
};

// Checks the two parts of a sidecar path and then the whole, using the same style and Music folder
// for both objects. When a case fails, this shows whether a part is wrong or the way they are
// joined.
void ExpectCases(PathStyle style, const std::string& music, const std::vector<Case>& cases) {
  const MetadataSerializerDirectoryProviderImpl directories(style, music);
  auto provider = Provider(style, music);
  for (const Case& c : cases) {
    SCOPED_TRACE("music '" + music + "', track '" + c.track + "'");
    EXPECT_EQ(directories.GetMetadataFolder(c.track), c.metadataFolder);
    EXPECT_EQ(directories.GetPathBelowRoot(c.track), c.belowRoot);
    EXPECT_EQ(provider->GetXmlPath(c.track), c.sidecar);
  }
}

// A sidecar path is the metadata folder with forward slashes, then "/Metadata", the part below the
// root with its back slashes, and ".xml". For D:\Loops\b.flac, D:\_Corvane_ and \Loops\b.flac give
// D:/_Corvane_/Metadata\Loops\b.flac.xml. The mixed separators are therefore expected. A bare name
// has no leading back slash, so one is put in before it.
TEST(MetadataFolders, WindowsTracksWithTheMusicFolderOnC) {
  ExpectCases(
      PathStyle::kWindows, "C:\\Users\\Ann\\Music",
      {
          {"C:\\Users\\Ann\\Music\\Pop\\a.mp3", "C:\\Users\\Ann\\Music\\_Corvane_",
           "\\Users\\Ann\\Music\\Pop\\a.mp3",
           "C:/Users/Ann/Music/_Corvane_/Metadata\\Users\\Ann\\Music\\Pop\\a.mp3.xml"},
          // The drive decides, not the folder.
          {"C:\\Loops\\c.wav", "C:\\Users\\Ann\\Music\\_Corvane_", "\\Loops\\c.wav",
           "C:/Users/Ann/Music/_Corvane_/Metadata\\Loops\\c.wav.xml"},
          {"c:\\Loops\\c.wav", "C:\\Users\\Ann\\Music\\_Corvane_", "\\Loops\\c.wav",
           "C:/Users/Ann/Music/_Corvane_/Metadata\\Loops\\c.wav.xml"},
          {"D:\\Loops\\b.flac", "D:\\_Corvane_", "\\Loops\\b.flac",
           "D:/_Corvane_/Metadata\\Loops\\b.flac.xml"},
          {"C:/x/y.flac", "C:\\Users\\Ann\\Music\\_Corvane_", "\\x\\y.flac",
           "C:/Users/Ann/Music/_Corvane_/Metadata\\x\\y.flac.xml"},
          // Letter case stays.
          {"E:\\Crate\\Song.MP3", "E:\\_Corvane_", "\\Crate\\Song.MP3",
           "E:/_Corvane_/Metadata\\Crate\\Song.MP3.xml"},
          // A bare name belongs to the Music folder's drive.
          {"a.mp3", "C:\\Users\\Ann\\Music\\_Corvane_", "a.mp3",
           "C:/Users/Ann/Music/_Corvane_/Metadata\\a.mp3.xml"},
          // A network share has its folders, but no sidecar.
          {"\\\\server\\share\\a.mp3", "\\\\server\\_Corvane_", "\\share\\a.mp3", ""},
          {"\\\\server\\share\\dir\\a.mp3", "\\\\server\\_Corvane_", "\\share\\dir\\a.mp3", ""},
      });
}

// With no Music folder, C: is treated like the other drives and has its metadata folder at its
// root. A bare name then has no drive to belong to, so its folder is empty and it gets no sidecar.
TEST(MetadataFolders, WindowsTracksWithoutAMusicFolder) {
  ExpectCases(PathStyle::kWindows, "",
              {
                  {"C:\\Users\\Ann\\Music\\a.mp3", "C:\\_Corvane_", "\\Users\\Ann\\Music\\a.mp3",
                   "C:/_Corvane_/Metadata\\Users\\Ann\\Music\\a.mp3.xml"},
                  {"a.mp3", "", "a.mp3", ""},
              });
}

// Real paths: every track's metadata folder is the Music folder's, and the part below the root
// is the absolute path without its leading "/".
TEST(MetadataFolders, PosixTracks) {
  ExpectCases(
      PathStyle::kPosix, "/home/ann/Music",
      {
          {"/home/ann/Music/Pop/a.mp3", "/home/ann/Music/_Corvane_", "home/ann/Music/Pop/a.mp3",
           "/home/ann/Music/_Corvane_/Metadata/home/ann/Music/Pop/a.mp3.xml"},
          {"/mnt/usb/Loops/b.flac", "/home/ann/Music/_Corvane_", "mnt/usb/Loops/b.flac",
           "/home/ann/Music/_Corvane_/Metadata/mnt/usb/Loops/b.flac.xml"},
          // A back slash is part of a name here.
          {"/x/C:\\a.wav", "/home/ann/Music/_Corvane_", "x/C:\\a.wav",
           "/home/ann/Music/_Corvane_/Metadata/x/C:\\a.wav.xml"},
          {"a.mp3", "/home/ann/Music/_Corvane_", "a.mp3",
           "/home/ann/Music/_Corvane_/Metadata/a.mp3.xml"},
      });
  // Without a Music folder the metadata folder of a track lies at the root. The Music metadata
  // folder itself is empty for the same settings, as the next test shows, so the two must not be
  // taken for one another.
  ExpectCases(PathStyle::kPosix, "",
              {{"/home/ann/a.mp3", "/_Corvane_", "home/ann/a.mp3",
                "/_Corvane_/Metadata/home/ann/a.mp3.xml"}});
}

// The default sidecar folder is the Music metadata folder with forward slashes and "/Metadata"
// added. If there is no Music folder, both stay empty, so no path such as "/Metadata" comes out. A
// bare drive works as a Music folder too: "D:" gives "D:\_Corvane_".
TEST(MetadataFolders, MusicMetadataFolderAndTheDefaultSidecarFolder) {
  struct Case {
    PathStyle style;
    std::string music;
    std::string musicMetadata;
    std::string defaultFolder;
  };
  const std::vector<Case> cases = {
      {PathStyle::kWindows, "C:\\Users\\Ann\\Music", "C:\\Users\\Ann\\Music\\_Corvane_",
       "C:/Users/Ann/Music/_Corvane_/Metadata"},
      {PathStyle::kWindows, "D:", "D:\\_Corvane_", "D:/_Corvane_/Metadata"},
      {PathStyle::kWindows, "", "", ""},
      {PathStyle::kPosix, "/home/ann/Music", "/home/ann/Music/_Corvane_",
       "/home/ann/Music/_Corvane_/Metadata"},
      {PathStyle::kPosix, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.music);
    const MetadataSerializerDirectoryProviderImpl directories(c.style, c.music);
    EXPECT_EQ(directories.GetMusicMetadataFolder(), c.musicMetadata);
    const ExternalMetadataDirectories external(directories);
    EXPECT_EQ(external.GetDefaultFolder(), c.defaultFolder);
  }
}

TEST(MetadataFolders, ResolveAddsTheSidecarFolderInGenericForm) {
  const MetadataSerializerDirectoryProviderImpl windows(PathStyle::kWindows, "");
  const ExternalMetadataDirectories external(windows);
  EXPECT_EQ(external.Resolve("C:\\Users\\Ann\\Music\\_Corvane_"),
            "C:/Users/Ann/Music/_Corvane_/Metadata");
  // The trailing separator is dropped before the folder name is added, so no double slash appears.
  EXPECT_EQ(external.Resolve("D:\\_Corvane_\\"), "D:/_Corvane_/Metadata");
  EXPECT_EQ(external.Resolve(""), "");
  // The capture starts just before the failing call, so the count below covers that call alone.
  corvane::test::LogCapture log;
  EXPECT_EQ(external.Resolve("C:\\bad\xff"), "");  // not UTF-8
  EXPECT_EQ(log.Count(google::GLOG_WARNING, "Filesystem"), 1);
}

// The system's own Music folder: XDG_MUSIC_DIR names it on Linux.
TEST(MetadataFolders, TheSystemsMusicFolder) {
  const char* previous = std::getenv("XDG_MUSIC_DIR");
  // The text is copied at once, because the pointer from getenv may no longer be valid after
  // setenv changes the variable.
  const std::string saved = previous ? previous : "";
  setenv("XDG_MUSIC_DIR", "/srv/ann/Music", 1);
  // The default constructor takes its Music folder from the system, so the variable has to be set
  // before this line.
  const MetadataSerializerDirectoryProviderImpl directories;
  EXPECT_EQ(directories.GetMusicMetadataFolder(), "/srv/ann/Music/_Corvane_");
  // A second provider, also built by default, must arrive at the same folder. The track's absolute
  // path follows "/Metadata" directly.
  EXPECT_EQ(MetadataSerializerProviderImpl().GetXmlPath("/data/a.flac"),
            "/srv/ann/Music/_Corvane_/Metadata/data/a.flac.xml");
  // Here the old pointer serves just to tell whether the variable existed. One that did not is
  // removed again, since an empty value is not the same as none. The checks above are EXPECTs,
  // which do not return on failure, so a failed check still reaches this cleanup and later tests
  // see the original environment.
  if (previous) {
    setenv("XDG_MUSIC_DIR", saved.c_str(), 1);
  } else {
    unsetenv("XDG_MUSIC_DIR");
  }
}

}  // namespace
}  // namespace corvane::metadata
