// Removed samples cross from the audio thread to the message thread on real threads: every one is
// freed on the message thread, none on the audio thread. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/sampler.h"
#include "corvane/audio/sampler/standard_voice.h"

namespace corvane::audio {
namespace {

// Tells which thread destroyed it.
class WatchedSample : public AudioCacheSample {
 public:
  // Both references are held, not copied, so the counter and the thread id in the test have to
  // outlive every sample.
  WatchedSample(std::shared_ptr<AudioCache> cache, std::atomic<int>& onAudioThread,
                const std::thread::id& audioThread)
      : AudioCacheSample(std::move(cache), GetDefaultSampleDefinition()),
        onAudioThread_(onAudioThread),
        audioThread_(audioThread) {}
  // The id is compared when the sample dies, not when it is built. A default-constructed id
  // matches no running thread, so until the audio thread stores its own id nothing would be
  // counted.
  ~WatchedSample() override {
    if (std::this_thread::get_id() == audioThread_) ++onAudioThread_;
  }

 private:
  std::atomic<int>& onAudioThread_;
  // A reference because the samples are built before the audio thread exists; a copy would keep
  // the empty id and the check could not fire.
  const std::thread::id& audioThread_;
};

TEST(SamplerReleaseThreads, RemovedSamplesAreFreedOnTheMessageThread) {
  constexpr int kSamples = 400;
  constexpr std::uint64_t kBlock = 64;
  Sampler sampler(2, 4, 4, 1, [] { return std::make_unique<StandardVoice>(); });
  sampler.Prepare(kBlock, 48000.0);
  std::atomic<int> onAudioThread{0};
  std::thread::id audioThread;
  std::vector<std::shared_ptr<Sample>> pool;
  for (int i = 0; i < kSamples; ++i) {
    auto cache = std::make_shared<AudioCache>("s.wav", 48000.0, 20000, 0, 8192);
    AudioBuffer audio(2, 20000);
    audio.GetChannel(0)[0] = 1.0f;
    cache->GetAudioChunkCache().Write(0, AudioBufferView(audio));
    pool.push_back(std::make_shared<WatchedSample>(cache, onAudioThread, audioThread));
    pool.back()->id = i % 4;
  }
  // Weak pointers keep nothing alive, so at the end they show whether some owner still holds a
  // sample.
  std::vector<std::weak_ptr<Sample>> watched(pool.begin(), pool.end());

  std::atomic<int> removed{0};
  std::atomic<int> released{0};
  std::atomic<bool> done{false};
  // Releases run concurrently with the removals and add up the number each call returns.
  std::thread message([&] {
    while (!done.load()) released += static_cast<int>(sampler.ReleaseRemovedSamples());
    // One more pass, since removals may have come in after the last call in the loop and before
    // `done` was read as true.
    released += static_cast<int>(sampler.ReleaseRemovedSamples());
  });
  std::thread audio([&] {
    audioThread = std::this_thread::get_id();  // before any sample can go
    AudioBuffer out(2, kBlock);
    for (int i = 0; i < kSamples; ++i) {
      const std::int32_t slot = i % 4;
      // Moving empties the pool's entry. A copy left there would keep the sample alive past its
      // release, and the expiry check at the end would fail.
      sampler.AddSample(std::move(pool[static_cast<std::size_t>(i)]), slot);
      sampler.NoteOn(60, 1.0f);
      AudioBufferView view(out);
      sampler.GetMixer().Process(view);
      sampler.CollectFinishedVoices();
      sampler.RemoveSample(slot);
      // Counted only after the removal, and over all four slots together.
      ++removed;
      // Never more removals outstanding than the ring holds.
      while (removed.load() - released.load() >= static_cast<int>(Sampler::kReleasedPerSlot))
        std::this_thread::yield();
    }
  });
  // The audio thread is joined before `done` is set, so the message thread's last pass comes after
  // every removal.
  audio.join();
  done = true;
  message.join();
  EXPECT_EQ(released.load(), kSamples);
  EXPECT_EQ(onAudioThread.load(), 0);
  for (const auto& sample : watched) EXPECT_TRUE(sample.expired());
}

}  // namespace
}  // namespace corvane::audio
