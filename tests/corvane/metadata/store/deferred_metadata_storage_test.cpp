// Deferred writes: which push runs, which waits and merges, what a released lock launches, what a
// pull sees and what the store's destructor gets.
#include "corvane/metadata/store/deferred_metadata_storage.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recording_serializer.h"

namespace corvane::metadata {
namespace {

// Exercises the storage without threads: its launch callback records what it is handed instead of
// writing. Add answers with a lock, and a held one means the caller's write runs now, while one
// that is not held means the edits were merged into those waiting for that track. Releasing the
// held lock hands the waiting edits to the callback together with a new lock. The fixture keeps
// those locks, so a launched write counts as running until the test drops its lock.
struct Launched {
  Uri uri;
  std::int32_t kind;
  Metadata metadata;
  MetadataStoreCallers callers;
};

// The order of the members matters: storage is declared after the two vectors its callback fills,
// so it is built after them and destroyed before them. Locks still in launchedLocks at that point
// outlive their storage and launch nothing.
class DeferredMetadataStorageTest : public ::testing::Test {
 protected:
  DeferredMetadataStorageTest()
      : storage(std::make_unique<DeferredMetadataStorage>(
            [this](MetadataUriLock lock, Metadata metadata, MetadataStoreCallers callers) {
              // The URI and kind are read before the next statement moves the lock away.
              launched.push_back({lock.GetUri(), lock.GetKind(), metadata, callers});
              // Letting the lock go at the end of the callback would release the track at once, so
              // it is moved into the fixture.
              launchedLocks.push_back(std::make_unique<MetadataUriLock>(std::move(lock)));
            })) {}

  // Only the values given become pending edits; an absent one stays unset and so overwrites
  // nothing in a merge.
  Metadata Track(const std::string& path, std::optional<double> bpm = std::nullopt,
                 std::optional<std::string> title = std::nullopt) {
    Metadata metadata(Uri::FromFilePath(path), FileType::FLAC,
                      std::make_unique<test::RecordingSerializer>(files.File(path)));
    if (bpm) metadata.pendingValues.bpm = *bpm;
    if (title) metadata.pendingValues.title = *title;
    return metadata;
  }

  test::RecordingProvider files;
  std::vector<Launched> launched;
  std::vector<std::unique_ptr<MetadataUriLock>> launchedLocks;
  std::unique_ptr<DeferredMetadataStorage> storage;
  const MetadataStoreCallerID a{}, b{}, c{};
};

TEST_F(DeferredMetadataStorageTest, TheFirstPushRunsAndLaterOnesWaitMerged) {
  const Uri uri = Uri::FromFilePath("/m/a.flac");
  // Held through a pointer so that reset() fixes the moment of release.
  auto running = std::make_unique<MetadataUriLock>(storage->Add(Track("/m/a.flac", 120.0), &a));
  EXPECT_TRUE(running->IsHeld());
  EXPECT_EQ(running->GetKind(), MetadataUriLock::HELD_FOR_WRITE);
  EXPECT_TRUE(storage->IsRunning(uri));
  {
    const MetadataUriLock second = storage->Add(Track("/m/a.flac", 121.0, "Two"), &b);
    EXPECT_FALSE(second.IsHeld());
    const MetadataUriLock third = storage->Add(Track("/m/a.flac", 122.0), &c);
    EXPECT_FALSE(third.IsHeld());
    // This push carries no BPM, so the 122.0 of the push before it stays, while "Four" replaces
    // "Two".
    const MetadataUriLock again = storage->Add(Track("/m/a.flac", {}, "Four"), &b);
    EXPECT_FALSE(again.IsHeld());
  }  // locks that are not held change nothing
  EXPECT_TRUE(storage->IsWaiting(uri));
  EXPECT_TRUE(launched.empty());

  // The launch happens inside the release, which is why the record can be checked on the next
  // line.
  running.reset();
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].uri, uri);
  EXPECT_EQ(launched[0].kind, MetadataUriLock::HELD_FOR_WRITE);
  EXPECT_EQ(launched[0].metadata.pendingValues.bpm, Optional<double>(122.0));
  EXPECT_EQ(launched[0].metadata.pendingValues.title, Optional<std::string>("Four"));
  // Every caller whose push went in, once each, in push order.
  EXPECT_EQ(launched[0].callers, (MetadataStoreCallers{&b, &c}));
  EXPECT_TRUE(storage->IsRunning(uri));
  EXPECT_FALSE(storage->IsWaiting(uri));

  launchedLocks.clear();  // the launched write ends with nothing waiting: the track is idle
  EXPECT_EQ(launched.size(), 1u);
  EXPECT_FALSE(storage->IsRunning(uri));
  EXPECT_TRUE(storage->Add(Track("/m/a.flac", 123.0), &a).IsHeld());
}

TEST_F(DeferredMetadataStorageTest, TracksAreIndependent) {
  const MetadataUriLock one = storage->Add(Track("/m/a.flac", 120.0), &a);
  const MetadataUriLock two = storage->Add(Track("/m/b.flac", 120.0), &a);
  EXPECT_TRUE(one.IsHeld());
  EXPECT_TRUE(two.IsHeld());
}

TEST_F(DeferredMetadataStorageTest, ALockThatOutlivesItsStorageDoesNothing) {
  auto running = std::make_unique<MetadataUriLock>(storage->Add(Track("/m/a.flac", 120.0), &a));
  { const MetadataUriLock waiting = storage->Add(Track("/m/a.flac", 121.0), &b); }
  // Edits are still waiting here, so with a living storage the release below would launch them.
  storage.reset();
  running.reset();
  EXPECT_TRUE(launched.empty());
}

TEST_F(DeferredMetadataStorageTest, AMovedLockReleasesOnce) {
  auto running = std::make_unique<MetadataUriLock>(storage->Add(Track("/m/a.flac", 120.0), &a));
  { const MetadataUriLock waiting = storage->Add(Track("/m/a.flac", 121.0), &b); }
  // The hold passes to the new lock, so destroying the old one must not release the track while
  // the write goes on.
  MetadataUriLock moved(std::move(*running));
  EXPECT_FALSE(running->IsHeld());
  running.reset();
  EXPECT_TRUE(launched.empty());
}

TEST_F(DeferredMetadataStorageTest, UnwrittenEditsShowInAPullWithTheWaitingOnesWinning) {
  const MetadataUriLock running = storage->Add(Track("/m/a.flac", 120.0, "Running"), &a);
  { const MetadataUriLock waiting = storage->Add(Track("/m/a.flac", 121.0), &b); }
  Metadata pulled = Track("/m/a.flac");
  pulled.readValues.bpm = 100.0;
  pulled.readValues.artist = "From the file";
  // Three layers meet here: the file's 100.0, the running 120.0 and the waiting 121.0, which wins.
  // The title is set only in the running edits and the artist only in the file, so both show
  // through.
  storage->MergeUnwritten(pulled);
  EXPECT_EQ(pulled.readValues.bpm, Optional<double>(121.0));
  EXPECT_EQ(pulled.readValues.title, Optional<std::string>("Running"));
  EXPECT_EQ(pulled.readValues.artist, Optional<std::string>("From the file"));

  // Edits are looked up by track, so another file's pull gains nothing.
  Metadata other = Track("/m/b.flac");
  storage->MergeUnwritten(other);
  EXPECT_EQ(other.readValues, MetadataValues());
}

// At shut-down each track is written once, its waiting edits over its running ones, so the newest
// value of every field lands.
TEST_F(DeferredMetadataStorageTest, TakeAllGivesEachTrackOnceWithTheNewestEdits) {
  auto runningA =
      std::make_unique<MetadataUriLock>(storage->Add(Track("/m/a.flac", 120.0, "A"), &a));
  { const MetadataUriLock waiting = storage->Add(Track("/m/a.flac", 121.0), &b); }
  auto runningB = std::make_unique<MetadataUriLock>(storage->Add(Track("/m/b.flac", 90.0), &a));
  auto runningC = std::make_unique<MetadataUriLock>(storage->Add(Track("/m/c.flac", 80.0), &a));

  // Running edits are taken too, although their locks are still held. Track a merges 120.0 and "A"
  // with the waiting 121.0 into a single entry of 121.0 and "A".
  const std::vector<Metadata> all = storage->TakeAll();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].GetUri(), Uri::FromFilePath("/m/a.flac"));
  EXPECT_EQ(all[0].pendingValues.bpm, Optional<double>(121.0));
  EXPECT_EQ(all[0].pendingValues.title, Optional<std::string>("A"));
  EXPECT_EQ(all[1].pendingValues.bpm, Optional<double>(90.0));
  EXPECT_EQ(all[2].pendingValues.bpm, Optional<double>(80.0));
  EXPECT_FALSE(storage->IsWaiting(Uri::FromFilePath("/m/a.flac")));

  // The running writes' locks find nothing left to launch.
  runningA.reset();
  runningB.reset();
  runningC.reset();
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(storage->TakeAll().empty());
}

}  // namespace
}  // namespace corvane::metadata
