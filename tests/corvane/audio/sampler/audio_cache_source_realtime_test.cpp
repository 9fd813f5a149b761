// The audio cache source on the audio thread: rendering and every setter allocate nothing and lock
// nothing but the sample's chunks (one lock per chunk copy), while another thread reads a different
// chunk cache meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "corvane/audio/sampler/audio_cache_source.h"
#include "corvane/platform/denormals.h"
#include "source_test_support.h"
#include "support/chunk_mutexes.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"

namespace corvane::audio {
namespace {

TEST(AudioCacheSourceRealtime, RenderAndSettersAllocateAndLockNothing) {
  const auto sample = test::MakeSample(
      200000, 44100.0, [](std::int64_t k) { return static_cast<float>((k % 101) * 0.01 - 0.5); },
      [](std::int64_t k) { return static_cast<float>((k % 37) * 0.02 - 0.3); });
  const auto other = test::RampSample(100000);

  // Another thread reads another cache all the time.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    AudioBuffer block(2, 4096);
    AudioBufferView view(block);
    std::uint64_t first = 0;
    while (!stop.load()) {
      other->GetAudioCache()->GetAudioChunkCache().Read(first, view);
      first = (first + 4096) % 90000;
    }
  });

  // The mutexes of the sample's 25 chunks, as one read of every chunk takes them.
  const std::vector<const void*> chunkMutexes =
      corvane::test::ChunkMutexes(sample->GetAudioCache()->GetAudioChunkCache());
  ASSERT_EQ(chunkMutexes.size(), 25u);

  AudioCacheSource source;
  source.Prepare(512, 48000.0);
  source.SetSample(sample);
  AudioBuffer out(2, 512);
  const AudioBufferView all(out);
  const std::shared_ptr<AudioCacheSample> none;

  platform::DenormalGuard denormals;
  corvane::test::RealtimeScope scope(chunkMutexes);
  int block = 0;
  for (double speed : {1.0, -1.0, 0.5, 0.91875, 1.5, 2.0, 4.0, -1.3, 0.0, 250.0}) {
    source.SetSpeed(speed);
    source.SetPitchRatio(speed == 1.0 ? 48000.0 / 44100.0 : 1.0);  // a direct read at 1
    source.SetPosition(1.0);
    source.SetLoop(50000, 60000);
    source.SetCrossfade(block % 2 == 0 ? 2000 : 1, block % 3 == 0 ? 1 : 0);
    source.SetRateMode(0);
    for (int i = 0; i < 60; ++i, ++block) {
      // Host blocks of varying size, event splits among them.
      const std::uint64_t frames = 1 + (static_cast<std::uint64_t>(block) * 97) % 512;
      source.Render(AudioBufferView::FrameRange(all, 0, frames));
      if (i == 40) source.ReleaseLoop();
    }
    (void)source.GetPosition();
    (void)source.GetPlaybackRate();
  }
  source.SetSample(none);
  source.Render(all);
  source.SetSample(sample);
  source.Render(all);
  const corvane::test::RealtimeCounts counts = scope.Counted();
  stop = true;
  reader.join();
  EXPECT_TRUE(corvane::test::IsRealtimeSafe(counts));
  EXPECT_GT(counts.locks, 0u);
}

}  // namespace
}  // namespace corvane::audio
