// The Vorn source on the audio thread: rendering, seeking and every setter allocate nothing and
// lock nothing but the sample's chunk cache; input that is not finite never reaches the output.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "corvane/audio/sampler/vorn_audio_source.h"
#include "corvane/platform/denormals.h"
#include "support/chunk_mutexes.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"
#include "vorn_test_support.h"

namespace corvane::audio {
namespace {

test::Signal Pattern(double rate, std::size_t frames) {
  test::Signal signal;
  signal.rate = rate;
  for (std::size_t k = 0; k < frames; ++k) {
    signal.left.push_back(static_cast<float>((k % 101) * 0.01 - 0.5));
    signal.right.push_back(static_cast<float>(0.4 * std::sin(0.05 * static_cast<double>(k))));
  }
  return signal;
}

TEST(VornRealtime, RenderSeekAndSettersAllocateAndLockNothing) {
  const auto sample = test::MakeSample(Pattern(44100.0, 200000));
  // The mutexes that one read of the whole sample takes: its chunks' and the cache's.
  const std::vector<const void*> cacheMutexes =
      corvane::test::ChunkMutexes(sample->GetAudioCache()->GetAudioChunkCache());
  ASSERT_FALSE(cacheMutexes.empty());

  for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
    VornAudioSource source;
    source.Prepare(512, rate);
    source.SetSample(sample);
    AudioBuffer out(2, 512);
    const AudioBufferView all(out);
    const std::shared_ptr<AudioCacheSample> none;

    platform::DenormalGuard denormals;
    corvane::test::RealtimeScope scope(cacheMutexes);
    int block = 0;
    for (double speed : {1.0, -1.0, 0.5, 0.8, 1.25, 2.0, 0.0, 16.0, -3.7, 100.0}) {
      source.SetSpeed(speed);
      source.SetPitchRatio(speed == 1.0 ? 1.0 : std::pow(2.0, (block % 25 - 12) / 12.0));
      source.SetPosition(1.0 + block % 7 * 0.1);
      source.SetRateMode(1);
      for (int i = 0; i < 40; ++i, ++block) {
        const std::uint64_t frames = 1 + (static_cast<std::uint64_t>(block) * 97) % 512;
        source.Render(AudioBufferView::FrameRange(all, 0, frames));
      }
      (void)source.GetPosition();
      (void)source.GetSpeed();
      (void)source.GetPlaybackRate();
    }
    source.SetSample(none);
    source.Render(all);
    source.SetSample(sample);
    source.SetPosition(0.0);
    source.Render(all);
    EXPECT_TRUE(corvane::test::IsRealtimeSafe(scope)) << rate;
    EXPECT_GT(scope.Locks(), 0u) << rate;
  }
}

// Not-a-number and infinite input frames are cleared before the transform; huge ones do not
// poison the rotations. Every speed keeps the output finite.
TEST(VornRealtime, InputThatIsNotFiniteGivesFiniteOutput) {
  test::Signal signal = Pattern(44100.0, 3 * 44100);
  for (std::size_t k = 1000; k < signal.frames(); k += 3001) {
    signal.left[k] = std::numeric_limits<float>::quiet_NaN();
    signal.right[k] = std::numeric_limits<float>::infinity();
    signal.left[k + 7] = -std::numeric_limits<float>::infinity();
    signal.right[k + 11] = 3e38f;
  }
  const auto sample = test::MakeSample(signal);
  for (double speed : {1.0, 0.0, 16.0, -1.0, 0.37}) {
    for (double pitch : {1.0, 2.0, 0.5}) {
      VornAudioSource source;
      source.Prepare(512, 44100.0);
      source.SetSample(sample);
      source.SetSpeed(speed);
      source.SetPitchRatio(pitch);
      source.SetPosition(speed < 0 ? 2.9 : 0.0);
      AudioBuffer out(2, 512);
      const AudioBufferView all(out);
      double energy = 0.0;
      for (int block = 0; block < 250; ++block) {
        source.Render(all);
        for (std::uint64_t c = 0; c < 2; ++c) {
          for (std::uint64_t i = 0; i < 512; ++i) {
            const float v = out.GetChannel(c)[i];
            ASSERT_TRUE(std::isfinite(v)) << speed << " " << pitch << " block " << block;
            energy += static_cast<double>(v) * v;
          }
        }
      }
      EXPECT_GT(energy, 0.0) << speed << " " << pitch;
    }
  }
}

}  // namespace
}  // namespace corvane::audio
