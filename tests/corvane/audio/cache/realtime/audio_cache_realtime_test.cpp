// What the audio thread asks of the application's audio cache takes no lock and allocates nothing.
#include <gtest/gtest.h>

#include "corvane/audio/cache/audio_cache.h"
#include "support/realtime_scope.h"

namespace corvane::audio {
namespace {

TEST(AudioCacheRealtime, QueriesOfACompleteCacheTakeNoLock) {
  AudioCache cache("song.wav", 44100.0, 20000, 0, 8192);
  AudioBuffer audio(2, 20000);
  cache.GetAudioChunkCache().Write(0, AudioBufferView(audio));
  AudioBuffer block(2, 512);
  AudioBufferView view(block);

  test::RealtimeScope scope;
  const std::uint64_t length = cache.GetLengthInFrames();
  const double rate = cache.GetSampleRate();
  const double duration = cache.Duration();
  const bool complete = cache.GetAudioChunkCache().IsComplete();
  EXPECT_EQ(scope.Locks(), 0u);
  cache.GetAudioChunkCache().Read(1000, view);
  EXPECT_EQ(scope.Locks(), 1u);  // the chunk's own lock, for its one copy
  EXPECT_EQ(scope.Allocations(), 0u);
  EXPECT_EQ(scope.Frees(), 0u);
  EXPECT_EQ(length, 20000u);
  EXPECT_EQ(rate, 44100.0);
  EXPECT_GT(duration, 0.45);
  EXPECT_TRUE(complete);
}

}  // namespace
}  // namespace corvane::audio
