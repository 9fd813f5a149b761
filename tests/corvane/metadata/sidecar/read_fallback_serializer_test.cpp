// The sidecar paired with a track's own tags as read fallback, on real files: which file each call
// uses while the sidecar is missing and once it exists, what the first write seeds the sidecar
// with, and that the track's own file is never written.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "corvane/metadata/sidecar/read_fallback_serializer.h"
#include "corvane/metadata/sidecar/xml_file.h"
#include "stand_in_tag_file.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace corvane::metadata {
namespace {

using corvane::test::ReadFile;
using corvane::test::TempDir;
using corvane::test::WriteFile;
using test::StandInTagFile;
using test::TagFileCalls;

class ReadFallbackTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string track = dir / "Music/a.mp3";
  std::string sidecar = dir / "Music/_Corvane_/Metadata/a.mp3.xml";
  std::shared_ptr<TagFileCalls> calls = std::make_shared<TagFileCalls>();

  void SetUp() override { WriteFile(track, "TAGS\ntitle=From tags\nartist=Ann\nbpm=120\n"); }

  MetadataSerializerWithReadFallback Pair() {
    return MetadataSerializerWithReadFallback(std::make_unique<XmlFile>(sidecar),
                                              std::make_unique<StandInTagFile>(track, calls));
  }
  MetadataValues ReadSidecarAlone() {
    MetadataValues values;
    EXPECT_TRUE(XmlFile(sidecar).Read(values));
    return values;
  }
};

TEST_F(ReadFallbackTest, WithoutSidecarReadsTheTagsAndAnswersForBothFiles) {
  auto pair = Pair();
  MetadataValues values;
  ASSERT_TRUE(pair.Read(values));
  EXPECT_EQ(values.title, Optional<std::string>("From tags"));
  EXPECT_EQ(values.bpm, Optional<double>(120.0));
  EXPECT_TRUE(pair.Exists());      // the track's file exists
  EXPECT_TRUE(pair.IsReadable());  // and can be read
  EXPECT_TRUE(pair.CanCreate());   // the sidecar's answers
  EXPECT_TRUE(pair.CanWrite());
  EXPECT_EQ(pair.GetPath(), sidecar);

  boost::filesystem::remove(track);
  EXPECT_FALSE(pair.Exists());
  EXPECT_FALSE(pair.IsReadable());
  EXPECT_FALSE(pair.Read(values));
}

TEST_F(ReadFallbackTest, FirstWriteSeedsTheSidecarUnderTheEditsAndNeverTouchesTheTrack) {
  auto pair = Pair();
  MetadataValues edits;
  edits.title = std::string("Edited");
  edits.key = std::string("8A");
  ASSERT_TRUE(pair.Write(edits));
  EXPECT_EQ(calls->reads, 1);

  MetadataValues expected;
  expected.title = std::string("Edited");
  expected.artist = std::string("Ann");
  expected.bpm = 120.0;
  expected.key = std::string("8A");
  EXPECT_EQ(ReadSidecarAlone(), expected);

  // From now on the sidecar alone is used: the tags are neither read nor written again.
  WriteFile(track, "TAGS\ntitle=Changed behind our back\n");
  MetadataValues second;
  second.bpm = 90.0;
  ASSERT_TRUE(pair.Write(second));
  MetadataValues read;
  ASSERT_TRUE(pair.Read(read));
  expected.bpm = 90.0;
  EXPECT_EQ(read, expected);
  EXPECT_EQ(calls->reads, 1);
  EXPECT_EQ(calls->writes, 0);
  EXPECT_EQ(ReadFile(track), "TAGS\ntitle=Changed behind our back\n");
}

TEST_F(ReadFallbackTest, TagsThatCannotBeReadLeaveOnlyTheEditsInTheSidecar) {
  const std::string noTag = "RIFF without a tag";
  WriteFile(track, noTag);
  auto pair = Pair();
  MetadataValues edits;
  edits.bpm = 100.0;
  ASSERT_TRUE(pair.Write(edits));
  EXPECT_EQ(ReadSidecarAlone(), edits);
  EXPECT_EQ(ReadFile(track), noTag);
  EXPECT_EQ(calls->writes, 0);
}

TEST_F(ReadFallbackTest, AFolderWhereTheSidecarBelongsIsNoSidecar) {
  boost::filesystem::create_directories(sidecar);
  auto pair = Pair();
  MetadataValues values;
  ASSERT_TRUE(pair.Read(values));  // from the tags
  EXPECT_EQ(values.title, Optional<std::string>("From tags"));
  boost::filesystem::remove(track);
  EXPECT_FALSE(pair.Exists());  // a folder at the sidecar's path does not count
  EXPECT_FALSE(pair.Write(values));
}

TEST_F(ReadFallbackTest, CloneServesTheSameFilesOnItsOwn) {
  std::unique_ptr<MetadataSerializer> clone;
  {
    auto pair = Pair();
    clone = pair.Clone();
  }
  auto* clonedPair = dynamic_cast<MetadataSerializerWithReadFallback*>(clone.get());
  ASSERT_NE(clonedPair, nullptr);
  EXPECT_EQ(clonedPair->Primary().GetPath(), sidecar);
  EXPECT_EQ(clonedPair->Fallback().GetPath(), track);
  EXPECT_NE(dynamic_cast<const XmlFile*>(&clonedPair->Primary()), nullptr);
  EXPECT_NE(dynamic_cast<const StandInTagFile*>(&clonedPair->Fallback()), nullptr);
  MetadataValues edits;
  edits.genre = std::string("House");
  ASSERT_TRUE(clone->Write(edits));
  EXPECT_EQ(ReadSidecarAlone().title, Optional<std::string>("From tags"));
}

// A track the user may only read: readable through its tags, writable through the sidecar.
TEST_F(ReadFallbackTest, ReadOnlyTrackIsReadableAndWritableThroughTheSidecar) {
  corvane::test::GiveToNobody(dir.str());
  boost::filesystem::permissions(track, boost::filesystem::owner_read);
  const int status = corvane::test::RunUnprivileged([&] {
    auto pair = Pair();
    MetadataValues edits;
    edits.bpm = 128.0;
    if (!pair.IsReadable() || !pair.CanWrite() || !pair.Write(edits)) return 1;
    MetadataValues read;
    if (!pair.Read(read) || read.title != Optional<std::string>("From tags")) return 2;
    if (read.bpm != Optional<double>(128.0)) return 3;
    return calls->writes == 0 ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(track), "TAGS\ntitle=From tags\nartist=Ann\nbpm=120\n");
}

// Neither file readable: the pair is not readable.
TEST_F(ReadFallbackTest, UnreadableTrackWithoutSidecarIsNotReadable) {
  corvane::test::GiveToNobody(dir.str());
  boost::filesystem::permissions(track, boost::filesystem::owner_write);
  const int status = corvane::test::RunUnprivileged([&] {
    auto pair = Pair();
    MetadataValues read;
    return (!pair.IsReadable() && pair.Exists() && !pair.Read(read)) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace corvane::metadata
