// Reads of the chunk cache on the audio thread: no allocation, no free, and no lock but the
// chunks' own, one per chunk copied.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace corvane::audio
