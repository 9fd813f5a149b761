// What every file serializer answers about its file from the file system: a tag serializer may
// only write a file that exists and may be written, the sidecar may also create its missing file.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "corvane/metadata/sidecar/xml_file.h"
#include "owner_access.h"
#include "stand_in_tag_file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace corvane::metadata {
namespace {

using corvane::test::TempDir;
using corvane::test::WriteFile;
using test::StandInTagFile;

TEST(SerializerBase, MissingFileIsWritableOnlyForTheSerializerThatCreatesIt) {
  TempDir dir;
  const StandInTagFile tags(dir / "a.flac");
  const XmlFile sidecar(dir / "a.flac.xml");
  EXPECT_FALSE(tags.Exists());
  EXPECT_FALSE(tags.IsReadable());
  EXPECT_FALSE(tags.CanCreate());
  EXPECT_FALSE(tags.CanWrite());
  EXPECT_FALSE(sidecar.Exists());
  EXPECT_TRUE(sidecar.CanWrite());
  EXPECT_EQ(tags.GetPath(), dir / "a.flac");
  EXPECT_EQ(tags.Clone()->GetPath(), dir / "a.flac");
}

// Anything at the path exists; whether it may be written is then the access test's alone, also
// for the sidecar serializer, which may create only what is missing.
TEST(SerializerBase, FolderAtThePathExistsAndIsWritableByTheAccessTest) {
  TempDir dir;
  const std::string folder = dir / "a.flac.xml";
  boost::filesystem::create_directories(folder);
  corvane::test::GiveToNobody(dir.str());
  EXPECT_TRUE(XmlFile(folder).Exists());
  EXPECT_TRUE(StandInTagFile(folder).Exists());
  // The unprivileged user owns the folder; once it loses its write bit, nobody may write it.
  const int status = corvane::test::RunUnprivileged([&] {
    const XmlFile sidecar(folder);
    const StandInTagFile tags(folder);
    if (!sidecar.CanWrite() || !tags.CanWrite()) return 1;
    boost::filesystem::permissions(folder,
                                   boost::filesystem::owner_read | boost::filesystem::owner_exe);
    if (sidecar.CanWrite() || tags.CanWrite()) return 2;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(SerializerBase, AccessTestsOfAnExistingFileAsAnUnprivilegedUser) {
  TempDir dir;
  const std::string path = dir / "a.flac";
  WriteFile(path, "TAGS\n");
  corvane::test::GiveToNobody(dir.str());
  test::ForEachOwnerAccess(path, [&](bool readable, bool writable) {
    const StandInTagFile tags(path);
    const XmlFile sidecar(path);
    if (!tags.Exists() || tags.IsReadable() != readable || tags.CanWrite() != writable) return 1;
    if (sidecar.CanWrite() != writable) return 2;  // it exists, so it is not created
    return 0;
  });
}

// A path whose status cannot be read (a folder on the way may not be searched) does not exist,
// and the failure is logged with its code, as it is no plain "not found".
TEST(SerializerBase, StatusErrorCountsAsMissingAndIsLogged) {
  TempDir dir;
  const std::string locked = dir / "locked";
  WriteFile(locked + "/a.flac", "TAGS\n");
  corvane::test::GiveToNobody(dir.str());
  boost::filesystem::permissions(locked, boost::filesystem::owner_read);
  const int status = corvane::test::RunUnprivileged([&] {
    corvane::test::LogCapture log;
    const StandInTagFile tags(locked + "/a.flac");
    if (tags.Exists()) return 1;
    return log.Count(google::GLOG_WARNING, "Filesystem") == 1 ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace corvane::metadata
