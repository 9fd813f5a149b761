// The store over the real serializer choice and real FLAC files: two stores in one process writing
// one file at once, and a process killed while it writes.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <memory>
#include <string>

#include "audio_fixtures.h"
#include "corvane/metadata/store/metadata_store.h"
#include "corvane/metadata/tags/flac_file.h"
#include "corvane/metadata/tags/mp3_file.h"
#include "mp3_fixture.h"
#include "store_test_support.h"
#include "support/temp_dir.h"

namespace corvane::metadata {
namespace {

using corvane::test::ReadFile;
using corvane::test::TempDir;
using test::Quoted;

// The system's serializer choice, with the Music folder inside the test's folder and the tag
// serializers that these tests use.
std::unique_ptr<MetadataSerializerProvider> RealProvider(const std::string& musicFolder) {
  return std::make_unique<MetadataSerializerProviderImpl>(
      std::make_unique<MetadataSerializerDirectoryProviderImpl>(kNativePathStyle, musicFolder),
      [](FileType type, const std::string& path) -> std::unique_ptr<MetadataSerializer> {
        if (type == FileType::FLAC) return std::make_unique<FlacFile>(path);
        if (type == FileType::MP3) return std::make_unique<Mp3File>(path);
        return nullptr;
      });
}

MetadataValues ReadTags(const std::string& path) {
  MetadataValues values;
  const bool read =
      GetFileType(path) == FileType::MP3 ? Mp3File(path).Read(values) : FlacFile(path).Read(values);
  EXPECT_TRUE(read) << path;
  return values;
}

// Pushes one edit and pumps until its result is in.
void PushAndWait(MetadataStore& store, thread::OperationQueue& operations,
                 test::RecordingListener& listener, const Metadata& metadata) {
  const std::size_t before = listener.Written().size();
  store.Push(metadata, nullptr);
  test::PumpUntil(operations, &store, [&] { return listener.Written().size() > before; });
}

// Two stores (two plug-in instances) write one track at the same time: in every round each
// store writes its own field, each write reading and saving the whole file.
void WriteFromTwoStores(const TempDir& dir, const std::string& path) {
  const std::string audio = test::DecodedAudioMd5(path);
  thread::OperationQueue operations1({0, 1, 0}, "OperationQueue");
  thread::OperationQueue operations2({0, 1, 0}, "OperationQueue");
  MetadataStore store1(operations1, RealProvider(dir / "Music"));
  MetadataStore store2(operations2, RealProvider(dir / "Music"));
  test::RecordingListener listener1, listener2;
  store1.AddListener(&listener1);
  store2.AddListener(&listener2);
  Metadata title = store1.OpenMetadata(Uri::FromFilePath(path));
  Metadata artist = store2.OpenMetadata(Uri::FromFilePath(path));
  ASSERT_TRUE(title.HasSerializer());

  constexpr int kRounds = 12;
  for (int i = 0; i < kRounds; ++i) {
    title.pendingValues.title = "Title " + std::to_string(i);
    artist.pendingValues.artist = "Artist " + std::to_string(i);
    store1.Push(title, nullptr);
    store2.Push(artist, nullptr);
    const std::size_t count = static_cast<std::size_t>(i) + 1;
    test::WaitUntil(
        [&] { return listener1.Written().size() == count && listener2.Written().size() == count; },
        [&] {
          operations1.Flush();
          store1.Flush();
          operations2.Flush();
          store2.Flush();
        });
    // Neither lost the other's field.
    const MetadataValues tags = ReadTags(path);
    EXPECT_EQ(tags.title.Value(), "Title " + std::to_string(i));
    EXPECT_EQ(tags.artist.Value(), "Artist " + std::to_string(i));
  }
  for (const auto* listener : {&listener1, &listener2})
    for (const test::Report& report : listener->Written()) EXPECT_TRUE(report.result.success);
  EXPECT_EQ(test::DecodedAudioMd5(path), audio);
}

TEST(MetadataStoreOnRealFiles, TwoStoresWritingOneFileNeverInterleave) {
  TempDir dir;
  const std::string flac = test::MakeFlacFile(dir.str(), "shared.flac");
  WriteFromTwoStores(dir, flac);
  EXPECT_EQ(corvane::test::Run("flac -s -t " + Quoted(flac) + " 2>/dev/null"), 0);
  WriteFromTwoStores(dir, test::MakeMp3File(dir.str(), "shared.mp3"));
}

// The store's writes leave the old or the new file whenever the process dies: the child run
// below writes one title after another until it is killed.
TEST(MetadataStoreOnRealFiles, AKilledProcessLeavesTheOldOrTheNewFile) {
  TempDir dir;
  const std::string path = test::MakeFlacFile(dir.str(), "killed.flac");
  {
    MetadataValues before;
    before.title = "Before";
    before.bpm = 120.0;
    ASSERT_TRUE(FlacFile(path).Write(before));
  }
  const std::string audio = test::DecodedAudioMd5(path);
  const std::string self = boost::filesystem::read_symlink("/proc/self/exe").string();
  const std::string pidFile = dir / "writer.pid";
  ASSERT_EQ(corvane::test::Run(
                "(CORVANE_KILLED_WRITER_TRACK=" + Quoted(path) + " " + Quoted(self) +
                " --gtest_also_run_disabled_tests --gtest_filter=KilledWriter.DISABLED_Child "
                ">/dev/null 2>&1 & echo $! > " +
                Quoted(pidFile) + ")"),
            0);
  const std::string pid = std::to_string(std::stoi(ReadFile(pidFile)));
  // Kill it once it has landed a few writes, in the middle of its next ones.
  test::WaitUntil([&] {
    MetadataValues values;
    return FlacFile(path).Read(values) && values.title.Value() >= "Written 3" &&
           values.title.Value().size() == std::string("Written 3").size();
  });
  ASSERT_EQ(corvane::test::Run("kill -9 " + pid), 0);
  // Gone (or only a zombie) before the file is judged.
  test::WaitUntil([&] {
    const std::string stat = ReadFile("/proc/" + pid + "/stat");
    return stat.empty() || stat.find(") Z") != std::string::npos;
  });

  EXPECT_EQ(corvane::test::Run("flac -s -t " + Quoted(path) + " 2>/dev/null"), 0);
  EXPECT_EQ(test::DecodedAudioMd5(path), audio);
  const MetadataValues tags = ReadTags(path);
  EXPECT_EQ(tags.title.Value().rfind("Written ", 0), 0u) << tags.title.Value();
  EXPECT_EQ(tags.bpm, Optional<double>(120.0));
}

// Run only as the child of the test above.
TEST(KilledWriter, DISABLED_Child) {
  const char* track = std::getenv("CORVANE_KILLED_WRITER_TRACK");
  ASSERT_NE(track, nullptr);
  thread::OperationQueue operations({0, 1, 0}, "OperationQueue");
  const std::string music = boost::filesystem::path(track).parent_path().string() + "/Music";
  MetadataStore store(operations, RealProvider(music));
  test::RecordingListener listener;
  store.AddListener(&listener);
  Metadata metadata = store.OpenMetadata(Uri::FromFilePath(track));
  for (int i = 0; i < 1000000; ++i) {
    metadata.pendingValues.title = "Written " + std::to_string(i % 10);
    PushAndWait(store, operations, listener, metadata);
  }
}

}  // namespace
}  // namespace corvane::metadata
