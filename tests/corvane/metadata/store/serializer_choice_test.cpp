// Which serializer a track gets: the choice on given facts about the track (a table of cases with
// the INFO line of each), the facts as gathered from real files, and whole tracks on this system,
// whose sidecars go below the Music folder's "_Corvane_".
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane/metadata/sidecar/read_fallback_serializer.h"
#include "corvane/metadata/sidecar/xml_file.h"
#include "corvane/metadata/store/metadata_serializer_provider.h"
#include "corvane/metadata/tags/aiff_file.h"
#include "corvane/metadata/tags/flac_file.h"
#include "corvane/metadata/tags/mp3_file.h"
#include "corvane/metadata/tags/mp4_file.h"
#include "corvane/metadata/tags/ogg_file.h"
#include "corvane/metadata/tags/tag_serializers.h"
#include "corvane/metadata/tags/wav_file.h"
#include "owner_access.h"
#include "stand_in_tag_file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace corvane::metadata {
namespace {

using corvane::test::LogCapture;
using corvane::test::ReadFile;
using corvane::test::TempDir;
using corvane::test::WriteFile;
using test::StandInTagFile;

// A tag serializer for every type that has one, remembering the type it was made for.
class FactoryLog {
 public:
  // The returned function keeps a pointer to this log, so the log must outlive each provider that
  // holds the function. The tests therefore declare the log before the provider.
  TagSerializerFactory Factory() {
    return [this](FileType type, const std::string& path) {
      types.push_back(type);
      return std::make_unique<StandInTagFile>(path);
    };
  }
  // Holds one entry per call in the order of the calls, so a test can also see that the factory
  // was called just once or not at all.
  std::vector<FileType> types;
};

// Names the possible outcomes of a choice, so that a table can state them without naming classes.
enum class Kind { kNone, kTags, kSidecar, kSidecarWithFallback };

Kind KindOf(const MetadataSerializer* serializer) {
  if (!serializer) return Kind::kNone;
  if (dynamic_cast<const MetadataSerializerWithReadFallback*>(serializer))
    return Kind::kSidecarWithFallback;
  if (dynamic_cast<const XmlFile*>(serializer)) return Kind::kSidecar;
  if (dynamic_cast<const StandInTagFile*>(serializer)) return Kind::kTags;
  // Without this failure an unknown class would look like no serializer and could pass a case that
  // expects none.
  ADD_FAILURE() << "unexpected serializer class";
  return Kind::kNone;
}

// Only the access facts are free to choose. Whether the type has tags or may have a sidecar comes
// from the library's own functions, so the table follows them if they change.
MetadataFileInfo Facts(FileType type, bool exists, bool readable, bool writable, bool xmlExists) {
  MetadataFileInfo info;
  info.fileType = type;
  info.hasTags = HasTagSerializer(type);
  info.supportsXml = SupportsSidecar(type);
  info.exists = exists;
  info.readable = readable;
  info.writable = writable;
  // A type without sidecars gets an empty path, as GetFileInfo also reports for such a type.
  info.xmlPath = info.supportsXml ? "/m/_Corvane_/Metadata/t.xml" : "";
  info.xmlExists = xmlExists;
  return info;
}

// An existing sidecar wins over tags, even for a writable track. Without one, a type with tags
// uses them, except when the track can be read but not written: then the sidecar takes the writes
// and the tags serve as read fallback. Types without tags get the sidecar alone if they may have
// one, and otherwise nothing.
TEST(SerializerChoice, TableOfFacts) {
  const std::string tags = "Using internal metadata for '/t'.";
  const std::string xml = "Using XML metadata for file '/t' at '/m/_Corvane_/Metadata/t.xml'.";
  const std::string pair =
      "Using XML metadata with internal read fallback for file '/t' at "
      "'/m/_Corvane_/Metadata/t.xml'.";
  struct Case {
    const char* name;
    MetadataFileInfo info;
    Kind kind;
    std::string line;  // the INFO line, empty for none
  };
  // The pair needs a track that is readable but not writable, so the write-only, inaccessible and
  // missing MP3 all stay with tags. The read-only .mpeg gets a plain sidecar because there are no
  // tags to fall back on.
  const std::vector<Case> cases = {
      {"writable MP3 without sidecar", Facts(FileType::MP3, true, true, true, false), Kind::kTags,
       tags},
      {"MP3 with a sidecar", Facts(FileType::MP3, true, true, true, true), Kind::kSidecar, xml},
      {"read-only MP3 without sidecar", Facts(FileType::MP3, true, true, false, false),
       Kind::kSidecarWithFallback, pair},
      {"read-only MP3 with a sidecar", Facts(FileType::MP3, true, true, false, true),
       Kind::kSidecar, xml},
      {"write-only MP3", Facts(FileType::MP3, true, false, true, false), Kind::kTags, tags},
      {"MP3 without access", Facts(FileType::MP3, true, false, false, false), Kind::kTags, tags},
      {"missing MP3", Facts(FileType::MP3, false, false, false, false), Kind::kTags, tags},
      {"read-only FLAC", Facts(FileType::FLAC, true, true, false, false),
       Kind::kSidecarWithFallback, pair},
      {"read-only M4V", Facts(FileType::M4V, true, true, false, false), Kind::kSidecarWithFallback,
       pair},
      {"writable WAV", Facts(FileType::WAV, true, true, true, false), Kind::kTags, tags},
      {".mov without sidecar", Facts(FileType::MOV, true, true, true, false), Kind::kSidecar, xml},
      {".mov with a sidecar", Facts(FileType::MOV, true, true, true, true), Kind::kSidecar, xml},
      {"missing .aac", Facts(FileType::AAC, false, false, false, false), Kind::kSidecar, xml},
      {"read-only .mpeg", Facts(FileType::MPEG, true, true, false, false), Kind::kSidecar, xml},
      {".flv", Facts(FileType::FLV, true, true, true, false), Kind::kNone, ""},
      {".mid", Facts(FileType::MIDI, true, true, true, false), Kind::kNone, ""},
      {".xml", Facts(FileType::XML, true, true, true, false), Kind::kNone, ""},
      {"unknown", Facts(FileType::UNKNOWN, true, true, true, false), Kind::kNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FactoryLog made;
    MetadataSerializerProviderImpl provider(
        std::make_unique<MetadataSerializerDirectoryProviderImpl>(PathStyle::kPosix, "/m"),
        made.Factory());
    LogCapture log;
    // The facts are passed in, so the outcome does not depend on any real file at "/t" or on the
    // rights of the user running the test.
    const std::unique_ptr<MetadataSerializer> serializer = provider.ChooseSerializer("/t", c.info);
    EXPECT_EQ(KindOf(serializer.get()), c.kind);
    const std::vector<std::string> expectedLines =
        c.line.empty() ? std::vector<std::string>() : std::vector<std::string>{c.line};
    // An empty expected list matters too: a type without a serializer must not log that it uses
    // one.
    EXPECT_EQ(log.Texts(google::GLOG_INFO, "Metadata"), expectedLines);
    if (!serializer) continue;
    if (c.kind == Kind::kTags) {
      EXPECT_EQ(serializer->GetPath(), "/t");
      // Comparing with a list of one entry checks both the type handed to the factory and that it
      // was called a single time.
      EXPECT_EQ(made.types, std::vector<FileType>{c.info.fileType});
    } else {
      // The pair also gives the sidecar's path as its own. The track's path is found only on its
      // fallback, which is checked below.
      EXPECT_EQ(serializer->GetPath(), "/m/_Corvane_/Metadata/t.xml");
    }
    if (c.kind == Kind::kSidecarWithFallback) {
      const auto& pairSerializer =
          static_cast<const MetadataSerializerWithReadFallback&>(*serializer);
      EXPECT_EQ(KindOf(&pairSerializer.Fallback()), Kind::kTags);
      EXPECT_EQ(pairSerializer.Fallback().GetPath(), "/t");
    }
  }
}

// Sidecar-only types get their sidecar also when it has no path: its reads and writes then fail.
TEST(SerializerChoice, SidecarWithoutPathStillChosenForSidecarOnlyTypes) {
  // AVI has no tag serializer, so the choice never calls the factory and a null one is enough
  // here.
  MetadataSerializerProviderImpl provider(
      std::make_unique<MetadataSerializerDirectoryProviderImpl>(PathStyle::kWindows, ""), nullptr);
  LogCapture log;
  MetadataFileInfo info = Facts(FileType::AVI, true, true, true, false);
  // Facts fills in a path for each type that may have a sidecar, so it is emptied by hand to get
  // the case under test.
  info.xmlPath.clear();
  const auto serializer = provider.ChooseSerializer("x.avi", info);
  ASSERT_EQ(KindOf(serializer.get()), Kind::kSidecar);
  EXPECT_TRUE(
      log.Contains(google::GLOG_INFO, "[Metadata] Using XML metadata for file 'x.avi' at ''."));
}

// Each type with tags gets its own tag serializer class; the other types get none.
TEST(SerializerChoice, BuiltInFactoryHasOneSerializerPerTaggedType) {
  struct Case {
    FileType type;
    const char* serializer;
  };
  // M4A, MP4 and M4V share one class. An empty name stands for a null result, expected for AVI,
  // which can have only a sidecar, and for an unknown type.
  const Case cases[] = {
      {FileType::AIFF, "AiffFile"}, {FileType::FLAC, "FlacFile"}, {FileType::OGG, "OggFile"},
      {FileType::M4A, "Mp4File"},   {FileType::MP4, "Mp4File"},   {FileType::M4V, "Mp4File"},
      {FileType::MP3, "Mp3File"},   {FileType::WAV, "WavFile"},   {FileType::AVI, ""},
      {FileType::UNKNOWN, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serializer);
    const std::unique_ptr<MetadataSerializer> made = CreateBuiltInTagSerializer(c.type, "/t/a");
    // Turns the dynamic type into a name, so that a mismatch prints both names. The last entry
    // catches a class that is not in the list.
    const std::string name = !made                                 ? ""
                             : dynamic_cast<AiffFile*>(made.get()) ? "AiffFile"
                             : dynamic_cast<FlacFile*>(made.get()) ? "FlacFile"
                             : dynamic_cast<OggFile*>(made.get())  ? "OggFile"
                             : dynamic_cast<Mp4File*>(made.get())  ? "Mp4File"
                             : dynamic_cast<Mp3File*>(made.get())  ? "Mp3File"
                             : dynamic_cast<WavFile*>(made.get())  ? "WavFile"
                                                                   : "other";
    EXPECT_EQ(name, c.serializer);
    // The choice relies on HasTagSerializer before it calls the factory, so the two must agree: a
    // type reported as tagged for which the factory returned null would end up without a
    // serializer.
    EXPECT_EQ(HasTagSerializer(c.type), made != nullptr);
    if (made) {
      EXPECT_EQ(made->GetPath(), "/t/a");
    }
  }
}

// A real, writable MP3 is served by its own tags.
TEST(SerializerChoice, BuiltInFactoryOnARealTrack) {
  TempDir dir;
  MetadataSerializerProviderImpl provider(
      std::make_unique<MetadataSerializerDirectoryProviderImpl>(PathStyle::kPosix, dir / "Music"),
      CreateBuiltInTagSerializer);
  const std::string track = dir / "a.mp3";
  // Makes a mono sine wave of 0.2 seconds and encodes it as MP3. The programs sox and lame must be
  // installed; if either step fails the test stops here.
  ASSERT_EQ(corvane::test::Run("sox -n -r 44100 -c 1 '" + (dir / "a.wav") +
                               "' synth 0.2 sine 440 && lame --quiet '" + (dir / "a.wav") + "' '" +
                               track + "'"),
            0);
  // Goes the whole way from gathering the facts to choosing. The track is writable and the new
  // folder holds no sidecar, so the tags are chosen.
  const std::unique_ptr<MetadataSerializer> serializer = provider.CreateSerializer(track);
  ASSERT_NE(serializer, nullptr);
  EXPECT_NE(dynamic_cast<Mp3File*>(serializer.get()), nullptr);
  EXPECT_EQ(serializer->GetPath(), track);
}

// The order of the members matters, as they are initialised from top to bottom: the music path
// needs the temporary folder, and the provider needs both that path and the log. They are
// destroyed in reverse, so the provider goes before the log its factory points to.
class TrackFilesTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string music = dir / "Music";
  FactoryLog made;
  MetadataSerializerProviderImpl provider{
      std::make_unique<MetadataSerializerDirectoryProviderImpl>(PathStyle::kPosix, music),
      made.Factory()};

  // The sidecar that belongs to a track: below the Music folder's "_Corvane_/Metadata", the
  // track's absolute path without its leading "/".
  std::string SidecarOf(const std::string& track) {
    // The track's extension stays in the name: "/tmp/x/a.mp3" gives
    // "_Corvane_/Metadata/tmp/x/a.mp3.xml" below the Music folder. Cutting one character is right
    // only for an absolute path.
    return music + "/_Corvane_/Metadata/" + track.substr(1) + ".xml";
  }
};

TEST_F(TrackFilesTest, FactsOfRealFiles) {
  const std::string track = dir / "Crate/a.mp3";
  // The track does not exist yet, so its type and its sidecar path must come from the name alone.
  MetadataFileInfo info = provider.GetFileInfo(track);
  EXPECT_EQ(info.fileType, FileType::MP3);
  EXPECT_TRUE(info.hasTags);
  EXPECT_TRUE(info.supportsXml);
  EXPECT_FALSE(info.exists);
  EXPECT_EQ(info.xmlPath, SidecarOf(track));
  EXPECT_FALSE(info.xmlExists);

  // The text is no MP3 data, which does not matter, because the facts cover only the name,
  // existence and access.
  WriteFile(track, "TAGS\n");
  WriteFile(SidecarOf(track), "<TessikMetadata/>");
  info = provider.GetFileInfo(track);
  EXPECT_TRUE(info.exists);
  EXPECT_TRUE(info.readable);
  EXPECT_TRUE(info.writable);
  EXPECT_TRUE(info.xmlExists);

  // A folder is not a track, and a folder where the sidecar belongs is not a sidecar.
  boost::filesystem::remove(SidecarOf(track));
  // Puts a folder at the exact sidecar path. The regular file had to be removed first, since a
  // folder cannot be created over it.
  boost::filesystem::create_directories(SidecarOf(track));
  boost::filesystem::create_directories(dir / "b.flac");
  info = provider.GetFileInfo(dir / "b.flac");
  EXPECT_FALSE(info.exists);
  EXPECT_FALSE(info.readable);
  EXPECT_FALSE(provider.GetFileInfo(track).xmlExists);

  // No sidecar is looked for where the type allows none.
  info = provider.GetFileInfo(dir / "a.flv");
  EXPECT_FALSE(info.supportsXml);
  // The path itself must be empty, not merely point to a file that is absent.
  EXPECT_EQ(info.xmlPath, "");
}

TEST_F(TrackFilesTest, AccessFactsAsAnUnprivilegedUser) {
  const std::string track = dir / "a.flac";
  WriteFile(track, "TAGS\n");
  // A privileged user can open files whatever their permission bits say, which would make each
  // case look readable and writable. The folder is handed to an ordinary user so that the bits
  // count.
  corvane::test::GiveToNobody(dir.str());
  // The callback returns 0 when the gathered facts match the access it was told about, and 1
  // otherwise. The track must be reported as existing in each case, even when it can be neither
  // read nor written.
  test::ForEachOwnerAccess(track, [&](bool readable, bool writable) {
    const MetadataFileInfo info = provider.GetFileInfo(track);
    return info.exists && info.readable == readable && info.writable == writable ? 0 : 1;
  });
}

// A read-only track on this system: read from its tags, written into its sidecar below the Music
// folder, and from then on served by the sidecar alone, also once the track is writable again.
TEST_F(TrackFilesTest, ReadOnlyTrackGetsItsSidecarBelowTheMusicFolder) {
  const std::string track = dir / "Crate/a.flac";
  WriteFile(track, "TAGS\ntitle=From tags\n");
  // The whole folder changes owner, not just the track, because the unprivileged code below must
  // be able to create the sidecar and the folders above it.
  corvane::test::GiveToNobody(dir.str());
  boost::filesystem::permissions(track, boost::filesystem::owner_read);
  // Each step returns its own number, so the status tells where it failed: 1 and 3 for a wrong
  // choice, 2 for the write, 4 for the read and 5 for wrong values.
  const int status = corvane::test::RunUnprivileged([&] {
    std::unique_ptr<MetadataSerializer> serializer = provider.CreateSerializer(track);
    if (KindOf(serializer.get()) != Kind::kSidecarWithFallback) return 1;
    MetadataValues edits;
    // Only the BPM is edited. The title expected at the end must therefore have been carried from
    // the tags into the sidecar by this write.
    edits.bpm = 124.0;
    if (!serializer->Write(edits)) return 2;
    // Chosen again because the first serializer was picked before the sidecar existed. Now that it
    // does, the plain sidecar is expected, with no fallback to supply the title.
    serializer = provider.CreateSerializer(track);
    if (KindOf(serializer.get()) != Kind::kSidecar) return 3;
    MetadataValues read;
    if (!serializer->Read(read)) return 4;
    return read.title == Optional<std::string>("From tags") && read.bpm == Optional<double>(124.0)
               ? 0
               : 5;
  });
  EXPECT_EQ(status, 0);
  // The tags must be unchanged byte for byte, as the edit belongs only in the sidecar.
  EXPECT_EQ(ReadFile(track), "TAGS\ntitle=From tags\n");
  EXPECT_TRUE(boost::filesystem::is_regular_file(SidecarOf(track)));
  boost::filesystem::permissions(track,
                                 boost::filesystem::owner_read | boost::filesystem::owner_write);
  // Being writable again does not bring the tags back: the existing sidecar holds the newer BPM,
  // which a choice of the tags would hide.
  EXPECT_EQ(KindOf(provider.CreateSerializer(track).get()), Kind::kSidecar);
}

TEST_F(TrackFilesTest, SidecarOnlyTypeWritesItsSidecar) {
  const std::string track = dir / "Clips/c.mov";
  WriteFile(track, "moov");
  std::unique_ptr<MetadataSerializer> serializer = provider.CreateSerializer(track);
  ASSERT_EQ(KindOf(serializer.get()), Kind::kSidecar);
  MetadataValues edits;
  edits.title = std::string("Clip");
  ASSERT_TRUE(serializer->Write(edits));
  MetadataValues read;
  // Reads through a separate object at the expected path, which shows that the values reached the
  // disk in the right place.
  ASSERT_TRUE(XmlFile(SidecarOf(track)).Read(read));
  EXPECT_EQ(read.title, Optional<std::string>("Clip"));
  // Neither the choice nor the write may ask for a tag serializer when the type has none.
  EXPECT_TRUE(made.types.empty());
}

}  // namespace
}  // namespace corvane::metadata
