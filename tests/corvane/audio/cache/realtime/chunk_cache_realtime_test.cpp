// Reads of the chunk cache on the audio thread: no allocation, no free, and no lock but the
// chunks' own, one per chunk copied.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "corvane/audio/cache/chunk_cache.h"
#include "support/realtime_scope.h"

namespace corvane::audio {
namespace {

TEST(ChunkCacheRealtime, ReadIntoAPreparedViewAllocatesNothingAndTakesOnlyChunkLocks) {
  ChunkCache cache(8192, 40000, 2);
  AudioBuffer source(2, 20000);
  cache.Write(0, AudioBufferView(source));  // chunks 0 to 2; chunks 3 and 4 are missing
  AudioBuffer destination(2, 512);
  AudioBufferView view(destination);

  test::RealtimeScope scope;
  std::uint64_t copied = 0;
  // 512-frame blocks from frame 7900 on: inside chunks, across borders, into missing chunks and
  // past the end.
  for (std::uint64_t first = 7900; first < 41000; first += 512) copied += cache.Read(first, view);
  const std::uint64_t length = cache.GetLengthInFrames();
  const bool complete = cache.IsComplete();
  EXPECT_EQ(scope.Allocations(), 0u);
  EXPECT_EQ(scope.Frees(), 0u);
  // One lock per piece copied from an existing chunk: reads from 7900 to 24575 in 512-frame
  // blocks cut at the borders 8192 and 16384 (and 24576, where chunk 2 ends).
  const std::size_t pieces = (24576 - 7900 + 511) / 512 + 2;
  EXPECT_EQ(scope.Locks(), pieces);
  EXPECT_EQ(scope.Mutexes().size(), 3u);  // chunks 0, 1 and 2
  EXPECT_EQ(length, 40000u);
  EXPECT_FALSE(complete);
  EXPECT_EQ(copied, 24576u - 7900u + 0u);
}

TEST(ChunkCacheRealtime, LengthAndCompletenessTakeNoLock) {
  ChunkCache cache(8192, 20000, 2);
  AudioBuffer source(2, 20000);
  cache.Write(0, AudioBufferView(source));
  test::RealtimeScope scope;
  EXPECT_EQ(cache.GetLengthInFrames(), 20000u);
  EXPECT_TRUE(cache.IsComplete());
  EXPECT_EQ(cache.GetNumChannels(), 2u);
  EXPECT_EQ(scope.Locks(), 0u);
  EXPECT_EQ(scope.Allocations(), 0u);
}

// A writer that keeps the cache busy (holding its mutex for most of the time) does not hold up
// the audio thread's queries and reads of the complete cache: they take no lock of the cache,
// only the chunk's own for each copy.
TEST(ChunkCacheRealtime, AWriterHoldingTheCacheDoesNotStopReads) {
  ChunkCache cache(8192, 20000, 2);
  AudioBuffer source(2, 20000);
  cache.Write(0, AudioBufferView(source));
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    AudioBuffer piece(2, 5000);
    while (!stop.load()) {
      cache.Write(10000, AudioBufferView(piece));  // chunk 1 only
      ++writes;
    }
  });
  while (writes.load() < 10) std::this_thread::yield();

  AudioBuffer destination(2, 512);
  AudioBufferView view(destination);
  test::RealtimeScope scope;
  bool complete = true;
  std::uint64_t length = 0;
  for (int block = 0; block < 2000; ++block) {
    complete = complete && cache.IsComplete();
    length += cache.GetLengthInFrames();
    cache.Read(100, view);  // chunk 0
  }
  const std::size_t locks = scope.Locks();
  const std::size_t mutexes = scope.Mutexes().size();
  const std::size_t allocations = scope.Allocations();
  stop = true;
  writer.join();
  EXPECT_TRUE(complete);
  EXPECT_EQ(length, 2000u * 20000u);
  EXPECT_EQ(locks, 2000u);  // one chunk lock per read
  EXPECT_EQ(mutexes, 1u);   // chunk 0's, never the cache's
  EXPECT_EQ(allocations, 0u);
}

}  // namespace
}  // namespace corvane::audio
