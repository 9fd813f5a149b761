/*
 * Checks the path functions that callers use with UTF-8 text, from conversion and joining to the
 * choice of a metadata folder. Text that cannot be converted gives an empty result, and the
 * conversion logs the reason. Windows rules are requested through an explicit style argument;
 * calls without it are expected to follow POSIX rules. The last tests chain these functions into
 * complete sidecar paths, where mixed slashes are part of the expected result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/filesystem/paths.h"
#include "corvane/filesystem/places.h"
#include "support/log_capture.h"

namespace corvane::filesystem {
namespace {

using test::LogCapture;
constexpr PathStyle kWindows = PathStyle::kWindows;
// The byte 0xFF cannot occur in UTF-8. The hex escape ends at "n" because that is not a hex digit;
// a letter from a to f there would be drawn into it.
const std::string kInvalid = "bad\xFFname";

TEST(Paths, ConversionRefusesInvalidUtf8WithAWarning) {
  LogCapture capture;
  // An empty path has no native form, but that is ordinary input and leaves no warning.
  EXPECT_FALSE(ToNativePath(""));
  EXPECT_EQ(capture.Lines().size(), 0u);
  ASSERT_TRUE(ToNativePath("/tmp/ü.mp3"));
  EXPECT_EQ(ToNativePath("/tmp/ü.mp3")->string(), "/tmp/ü.mp3");

  EXPECT_FALSE(ToNativePath(kInvalid));
  EXPECT_EQ(
      capture.Texts(google::GLOG_WARNING, "Filesystem"),
      std::vector<std::string>{"Failed to convert path '" + kInvalid +
                               "' to boost path: Error 1113 occurred converting UTF-8 to UTF-16."});
  // Without this the warning of the native conversion would still be among the captured lines.
  capture.Clear();
  EXPECT_FALSE(ToWidePath(kInvalid));
  EXPECT_TRUE(capture.Contains(google::GLOG_WARNING,
                               "[Filesystem] Failed to convert path '" + kInvalid +
                                   "' to UTF-16: Error 1113 occurred converting UTF-8 to UTF-16."));
  // The bytes C3 BC carry the bits 3 and 3C, and 3 * 64 + 60 = 252, which is U+00FC.
  EXPECT_EQ(ToWidePath("a\xC3\xBC"), u"a\u00FC");

  // A NUL would make every system call see a shorter path, naming another file.
  capture.Clear();
  // The length is 6 characters, the NUL and 11 more, 18 in total; without it the literal would
  // stop at "/tmp/a" and the test would see a valid path.
  const std::string cut("/tmp/a\0/etc/passwd", 18);
  EXPECT_FALSE(ToNativePath(cut));
  EXPECT_FALSE(ToWidePath(cut));
  const std::vector<std::string> texts = capture.Texts(google::GLOG_WARNING, "Filesystem");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("to boost path: The path holds a NUL character."), std::string::npos);
  EXPECT_NE(texts[1].find("to UTF-16: The path holds a NUL character."), std::string::npos);
  // Unlike the native conversion, the wide one accepts empty text and returns an empty string.
  EXPECT_EQ(ToWidePath(""), u"");
}

TEST(Paths, JoinPath) {
  using Parts = std::vector<std::string>;
  // A separator follows the drive here, unlike in PathGrammar::Append, which gives "C:a". The
  // empty part is skipped without doubling the separator.
  EXPECT_EQ(JoinPath({"C:", "a", "", "b.txt"}, kWindows), "C:\\a\\b.txt");
  EXPECT_EQ(JoinPath({}, kWindows), "");
  EXPECT_EQ(JoinPath({"", "a"}, kWindows), "a");
  // The leading back slash of the second part serves as the separator, and the forward slashes of
  // the first stay as they are.
  EXPECT_EQ(JoinPath({"C:/x/_Corvane_/Metadata", "\\Music\\a.mp3.xml"}, kWindows),
            "C:/x/_Corvane_/Metadata\\Music\\a.mp3.xml");
  EXPECT_EQ(JoinPath({"\\\\server", "share"}, kWindows), "\\\\server\\share");
  EXPECT_EQ(JoinPath({"/home/ann", "a", "b.txt"}), "/home/ann/a/b.txt");
  EXPECT_EQ(JoinPath({"/home/ann/", "a"}), "/home/ann/a");
  EXPECT_EQ(JoinPath({"C:", "a"}), "C:/a");  // no drives on POSIX
  LogCapture capture;
  // One bad part empties the whole result, wherever it stands, so a caller does not end up with a
  // shortened path that names something else. Each of the two joins logs one warning.
  EXPECT_EQ(JoinPath(Parts{"/a", kInvalid}), "");
  EXPECT_EQ(JoinPath(Parts{kInvalid, "a"}), "");
  EXPECT_EQ(capture.Count(google::GLOG_WARNING, "Filesystem"), 2);
}

TEST(Paths, RootElementAndPathBelowIt) {
  struct Case {
    std::string path, root, belowRoot;
  };
  // The first element is dropped and the rest joined again. "C:\Music\a.mp3" loses "C:" and keeps
  // its leading separator, but in "\Music\a" the separator is itself the root, so "Music\a"
  // remains. Rejoining also turns forward slashes into back slashes and drops a trailing
  // separator.
  const Case windows[] = {
      {"C:\\Music\\a.mp3", "C:", "\\Music\\a.mp3"},
      {"C:", "C:", ""},
      {"C:\\", "C:", "\\"},
      {"a\\b", "", "a\\b"},
      {"C:/x/y.flac", "C:", "\\x\\y.flac"},
      {"C:\\Users\\Ann\\Music\\Pop\\a.mp3", "C:", "\\Users\\Ann\\Music\\Pop\\a.mp3"},
      {"\\\\server\\share\\dir\\a.mp3", "\\\\server", "\\share\\dir\\a.mp3"},
      {"C:\\Music\\", "C:", "\\Music"},
      {"\\Music\\a", "\\", "Music\\a"},
  };
  for (const Case& c : windows) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(GetRootElement(c.path, kWindows), c.root);
    EXPECT_EQ(RemoveRootName(c.path, kWindows), c.belowRoot);
  }
  // On POSIX the root element is the slash, so what remains is a relative path.
  EXPECT_EQ(GetRootElement("/home/ann/a.mp3"), "/");
  EXPECT_EQ(RemoveRootName("/home/ann/a.mp3"), "home/ann/a.mp3");
  EXPECT_EQ(RemoveRootName("/home/ann/"), "home/ann");
  EXPECT_EQ(RemoveRootName("/"), "");
  EXPECT_EQ(RemoveRootName("a/b"), "a/b");
  EXPECT_EQ(GetRootElement(""), "");
  EXPECT_EQ(RemoveRootName(kInvalid), "");
  // The same text is rooted or an ordinary name depending on the style, and a drive alone does not
  // make a path rooted.
  EXPECT_TRUE(HasRootDirectory("\\x", kWindows));
  EXPECT_FALSE(HasRootDirectory("\\x"));
  EXPECT_FALSE(HasRootDirectory("C:x", kWindows));
}

TEST(Paths, NamesAndGenericText) {
  EXPECT_EQ(GetStem("C:\\Music\\Song.Final.mp3", kWindows), "Song.Final");
  EXPECT_EQ(GetExtension("C:\\Music\\Song.Final.mp3", kWindows), ".mp3");
  EXPECT_EQ(GetExtension("TRACK.MP3"), ".MP3");
  EXPECT_EQ(GetExtension("name"), "");
  // A final dot is an extension of its own, distinct from the empty result for a name without a
  // dot.
  EXPECT_EQ(GetExtension("name."), ".");
  EXPECT_EQ(GetExtension("pack.corvane-pack"), ".corvane-pack");
  EXPECT_EQ(GetStem("/usr/bin/host-app"), "host-app");
  EXPECT_EQ(GetStem(kInvalid), "");
  EXPECT_EQ(NormalisePathText("C:\\Users\\Ann/Music", kWindows), "C:/Users/Ann/Music");
  EXPECT_EQ(NormalisePathText("/a\\b/c"), "/a\\b/c");
  EXPECT_EQ(NormalisePathText(""), "");
  EXPECT_EQ(ToGenericText(NativePath("/a/b")), "/a/b");
}

TEST(Places, MetadataFolderOnDrive) {
  struct Case {
    std::string base, root, folder;
  };
  const Case cases[] = {
      {"C:\\Users\\u\\Music", "c:", "C:\\Users\\u\\Music\\_Corvane_"},
      {"C:\\Users\\u\\Music", "D:", "D:\\_Corvane_"},
      {"C:\\Users\\u\\Music", "", "C:\\Users\\u\\Music\\_Corvane_"},
      {"C:\\Users\\u\\Music\\", "C:", "C:\\Users\\u\\Music\\_Corvane_"},
      {"", "E:", "E:\\_Corvane_"},
      {"", "", ""},
      {kInvalid, "", ""},
      {kInvalid, "E:", "E:\\_Corvane_"},
      {"C:", "C:", "C:\\_Corvane_"},
      {"", "\\\\server", "\\\\server\\_Corvane_"},
      {"C:\\Users\\Ann\\Music", "\\\\server", "\\\\server\\_Corvane_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " | " + c.root);
    EXPECT_EQ(GetMetadataFolderOnDrive(c.base, c.root, kWindows), c.folder);
  }
  EXPECT_EQ(GetMetadataFolderOnDrive("/home/ann/Music", "/"), "/home/ann/Music/_Corvane_");
  EXPECT_EQ(GetMetadataFolderOnDrive("", "/"), "/_Corvane_");
}

// The sidecar path that track metadata composes from these functions, on Windows tracks.
std::string SidecarPath(const std::string& music, const std::string& track) {
  // The track's own root decides whether the folder lies below the music folder or on the track's
  // drive.
  const std::string folder = GetMetadataFolderWithBase(music, track, kWindows);
  if (folder.empty()) return {};
  // Normalising stops at the directory, so the result has forward slashes up to "Metadata" and
  // back slashes after it.
  const std::string directory =
      NormalisePathText(JoinPath({folder, "Metadata"}, kWindows), kWindows);
  // For a track with a drive the remaining path starts with a back slash, which joins the two
  // halves.
  return JoinPath({directory, RemoveRootName(track, kWindows) + ".xml"}, kWindows);
}

TEST(Places, SidecarPathsOfWindowsTracks) {
  const std::string music = "C:\\Users\\Ann\\Music";
  EXPECT_EQ(SidecarPath(music, "C:\\Users\\Ann\\Music\\Pop\\a.mp3"),
            "C:/Users/Ann/Music/_Corvane_/Metadata\\Users\\Ann\\Music\\Pop\\a.mp3.xml");
  // The drive differs from the base, so the folder is "D:\_Corvane_". "Metadata" is added and the
  // slashes are turned, then "\Loops\b.flac" and ".xml" follow.
  EXPECT_EQ(SidecarPath(music, "D:\\Loops\\b.flac"), "D:/_Corvane_/Metadata\\Loops\\b.flac.xml");
  EXPECT_EQ(SidecarPath(music, "C:\\Loops\\c.wav"),
            "C:/Users/Ann/Music/_Corvane_/Metadata\\Loops\\c.wav.xml");
  // A drive letter in the other case must lead to the same sidecar as the track above.
  EXPECT_EQ(SidecarPath(music, "c:\\Loops\\c.wav"),
            "C:/Users/Ann/Music/_Corvane_/Metadata\\Loops\\c.wav.xml");
  EXPECT_EQ(SidecarPath("", "C:\\Users\\Ann\\Music\\a.mp3"),
            "C:/_Corvane_/Metadata\\Users\\Ann\\Music\\a.mp3.xml");
  EXPECT_EQ(GetMetadataFolderWithBase(music, "\\\\server\\share\\a.mp3", kWindows),
            "\\\\server\\_Corvane_");
  // A track without a root falls back to the music folder; if that is empty as well, no sidecar
  // path can be formed.
  EXPECT_EQ(SidecarPath(music, "a.mp3"), "C:/Users/Ann/Music/_Corvane_/Metadata\\a.mp3.xml");
  EXPECT_EQ(SidecarPath("", "a.mp3"), "");
  EXPECT_EQ(GetMetadataFolderWithBase(music, kInvalid, kWindows), "");
}

}  // namespace
}  // namespace corvane::filesystem
