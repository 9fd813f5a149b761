// The scrubbing source on a real audio thread, dragged forwards, backwards, through the song's
// start and up to the velocity clamp, with restarts, and its resampler alone given pieces and
// ratios beyond the room it was prepared with: after preparation they allocate and free nothing,
// and the only locks they take are the chunk caches'.
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <thread>
#include <vector>

#include "corvane/engine/resampling_source.h"
#include "corvane/engine/scrubbing_audio_source.h"
#include "support/audio_files.h"
#include "support/chunk_mutexes.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"

namespace corvane::quillfin::engine {
namespace {

TEST(ScrubbingSourceRealtime, DragsUpToTheClampAllocateNothingAndLockOnlyTheAllowed) {
  constexpr double kRate = 48000.0;
  const auto song = test::MakeNoiseCache(10 * 44100, 44100.0, 3);
  CacheAudioSource cacheSource(song.get());
  ScrubbingAudioSource source(&cacheSource, 44100.0);
  source.prepareToPlay(512, kRate);

  const std::vector<const void*> allowed = test::ChunkMutexes(song->GetAudioChunkCache());

  struct Counts {
    test::RealtimeCounts counted;
    double peakRatio = 0.0;
  } counts;
  std::thread audioThread([&] {
    juce::AudioBuffer<float> block(2, 512);
    test::RealtimeScope scope(allowed);
    // Targets in seconds, each held for 40 ms: forwards, the clamp, backwards through 0, back.
    const double targets[] = {5.0, 5.04, 5.08, 5.12,   400.0,  400.0, 400.0, 2.0,  1.0,  0.5,
                              0.0, -0.5, -1.0, -300.0, -300.0, 3.0,   3.0,   3.04, 3.08, 3.12};
    int round = 0;
    for (int b = 0; b < 2000; ++b) {
      if (b % 200 == 0) source.Restart(4.0 + (round++ % 3));
      if (b % 4 == 0) source.SetTargetPosition(targets[(b / 4) % 20]);
      // Host blocks of changing size, the largest prepared included.
      const int n = 1 + (b * 131) % 512;
      source.getNextAudioBlock(juce::AudioSourceChannelInfo(&block, 0, n));
      counts.peakRatio = std::max(counts.peakRatio, source.GetResamplingRatio());
    }
    counts.counted = scope.Counted();
  });
  audioThread.join();
  EXPECT_DOUBLE_EQ(counts.peakRatio, source.MaxResamplingRatio()) << "the clamp was reached";
  EXPECT_TRUE(test::IsRealtimeSafe(counts.counted));
  EXPECT_GT(counts.counted.allowedLocks, 0u);
}

TEST(ScrubbingSourceRealtime, TheResamplerSplitsWhatExceedsItsRoomAllocatingNothing) {
  const auto song = test::MakeNoiseCache(10 * 44100, 44100.0, 4);
  CacheAudioSource cacheSource(song.get());
  ResamplingSource resampler(&cacheSource, 2);
  resampler.Prepare(64, 2.0);
  const std::vector<const void*> allowed = test::ChunkMutexes(song->GetAudioChunkCache());
  test::RealtimeCounts counts;
  std::thread audioThread([&] {
    juce::AudioBuffer<float> block(2, 512);
    test::RealtimeScope scope(allowed);
    const double ratios[] = {0.5, 1.0, 1.7, 0.9999, 30.0, 918.75, 0.0, 1.00005};
    for (int b = 0; b < 400; ++b) {
      if (b % 100 == 0) {
        cacheSource.setNextReadPosition(0);
        resampler.Flush();
      }
      resampler.SetRatio(ratios[b % 8]);
      resampler.Render(juce::AudioSourceChannelInfo(&block, 0, 1 + (b * 37) % 512));
    }
    counts = scope.Counted();
  });
  audioThread.join();
  EXPECT_TRUE(test::IsRealtimeSafe(counts));
  EXPECT_GT(counts.allowedLocks, 0u) << "the song was read";
}

}  // namespace
}  // namespace corvane::quillfin::engine
