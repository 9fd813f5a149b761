// The delegate of local files: which URIs it takes, what opening one gives, and the access codes
// of real files.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <memory>
#include <string>
#include <vector>

#include "corvane/metadata/store/file_uri_delegate.h"
#include "owner_access.h"
#include "stand_in_tag_file.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace corvane::metadata {
namespace {

using corvane::test::TempDir;
using corvane::test::WriteFile;

// Checks the three things the delegate does with a URI: accept it by scheme and host, open it, and
// report what access the file allows. Opening turns the URI into a local path under the delegate's
// path style, takes the file type from the name and asks the provider for a serializer. A
// recording provider shows which path it was asked for, while the access test uses real files.
TEST(FileUriDelegate, HandlesLocalFileUris) {
  struct Case {
    std::string text;
    bool handled;
  };
  const std::vector<Case> cases = {
      {"file:///C:/Music/a.mp3", true},
      {"file://localhost/C:/Music/a.mp3", true},
      {"file:///home/ann/a.mp3", true},
      {"FILE://LOCALHOST/C:/a.mp3", true},    // the parser lower-cases scheme and host
      {"file://localhost:8080/a.mp3", true},  // the port is not looked at
      {"file://server/share/a.mp3", false},
      {"file://127.0.0.1/a.mp3", false},
      {"http://localhost/a.mp3", false},
      {"files:///a.mp3", false},
  };
  const FileUriDelegate delegate;
  for (const Case& c : cases) EXPECT_EQ(delegate.CanHandle(Uri(c.text)), c.handled) << c.text;

  // Parts set by hand are compared byte for byte.
  Uri uri("file:///a.mp3");
  // Assigning the field bypasses the parser and its lower-casing.
  uri.scheme = "File";
  EXPECT_FALSE(delegate.CanHandle(uri));
  uri = Uri("file:///a.mp3");
  uri.host = "LOCALHOST";
  EXPECT_FALSE(delegate.CanHandle(uri));
}

// A provider that records what it was asked for.
class RecordingProvider : public MetadataSerializerProvider {
 public:
  std::unique_ptr<MetadataSerializer> CreateSerializer(
      const std::string& trackPath) const override {
    asked.push_back(trackPath);
    // The request is recorded before the refusal, so a refused path still shows in the list.
    if (refuse) return nullptr;
    return std::make_unique<test::StandInTagFile>(trackPath);
  }
  std::string GetXmlPath(const std::string&) const override { return {}; }

  // Mutable because CreateSerializer is const.
  mutable std::vector<std::string> asked;
  bool refuse = false;
};

TEST(FileUriDelegate, OpeningATrackTakesTheLocalPath) {
  // The %20 must reach the provider as a space, and the upper-case extension must still give the
  // FLAC type.
  const Uri uri("file:///home/ann/My%20Music/a.FLAC");
  RecordingProvider provider;
  const FileUriDelegate delegate;
  OpenedTrack track = delegate.OpenTrack(uri, provider);
  EXPECT_EQ(track.uri, uri);
  EXPECT_EQ(track.fileType, FileType::FLAC);
  ASSERT_NE(track.serializer, nullptr);
  EXPECT_EQ(track.serializer->GetPath(), "/home/ann/My Music/a.FLAC");
  EXPECT_EQ(provider.asked, std::vector<std::string>{"/home/ann/My Music/a.FLAC"});

  // Windows rules take the drive path out of the URI path.
  const FileUriDelegate windows(PathStyle::kWindows);
  // The URI path is /C:/Music/a.mov; the slash before the drive is dropped and the others stay
  // forward slashes.
  track = windows.OpenTrack(Uri("file:///C:/Music/a.mov"), provider);
  EXPECT_EQ(track.fileType, FileType::MOV);
  EXPECT_EQ(provider.asked.back(), "C:/Music/a.mov");

  // A missing serializer does not stop the opening: the track comes back with a null one, which
  // callers have to check for.
  provider.refuse = true;
  track = delegate.OpenTrack(Uri("file:///a.xyz"), provider);
  EXPECT_EQ(track.fileType, FileType::UNKNOWN);
  EXPECT_EQ(track.serializer, nullptr);
}

TEST(FileUriDelegate, AccessCodes) {
  EXPECT_EQ(UriAccess::READ_WRITE, 0);
  EXPECT_EQ(UriAccess::NOT_A_FILE, 1);
  EXPECT_EQ(UriAccess::READ_ONLY, 2);
  EXPECT_EQ(UriAccess::WRITE_ONLY, 3);
  EXPECT_EQ(UriAccess::NO_ACCESS, 4);

  TempDir dir;
  const FileUriDelegate delegate;
  EXPECT_EQ(delegate.GetAccess(Uri::FromFilePath(dir / "missing.mp3")), UriAccess::NOT_A_FILE);
  EXPECT_EQ(delegate.GetAccess(Uri::FromFilePath(dir.str())), UriAccess::NOT_A_FILE);
  EXPECT_EQ(delegate.GetAccess(Uri("file://")), UriAccess::NOT_A_FILE);
  const std::string track = dir / "My Music/a.mp3";
  WriteFile(track, "ID3");
  const Uri uri = Uri::FromFilePath(track);
  // Going through text and back, the space in the folder name has to survive.
  EXPECT_EQ(delegate.GetAccess(Uri(uri.ToString())), UriAccess::READ_WRITE);

  // Mode bits do not hold back root, so missing rights can only show for another user.
  corvane::test::GiveToNobody(dir.str());
  // The callback answers 0 for a match and 1 for a mismatch.
  test::ForEachOwnerAccess(track, [&](bool readable, bool writable) {
    const int expected = readable && writable ? UriAccess::READ_WRITE
                         : readable           ? UriAccess::READ_ONLY
                         : writable           ? UriAccess::WRITE_ONLY
                                              : UriAccess::NO_ACCESS;
    return delegate.GetAccess(uri) == expected ? 0 : 1;
  });
}

}  // namespace
}  // namespace corvane::metadata
