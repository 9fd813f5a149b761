/*
 * Checks the length, rate and duration a sample reports through its audio cache, first without a
 * cache and then with one, where the three queries run inside a realtime scope that counts
 * allocations and mutexes.
 */
#include "corvane/audio/sampler/audio_cache_sample.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/realtime_scope.h"

namespace corvane::audio {
namespace {

TEST(AudioCacheSample, WithoutACacheHasNoAudio) {
  const AudioCacheSample sample(nullptr, GetDefaultSampleDefinition());
  EXPECT_EQ(sample.GetNumFrames(), 0);
  EXPECT_EQ(sample.GetSampleRate(), 0.0);
  // Zero frames over a rate of zero would divide to NaN, which equals nothing, so the duration
  // without a cache has to come out as 0.
  EXPECT_EQ(sample.GetDuration(), 0.0);
  EXPECT_EQ(sample.GetTempoMap(), nullptr);
  EXPECT_EQ(sample.values.size(), 25u);
}

TEST(AudioCacheSample, MeasuresItsCacheAndCarriesATempoMap) {
  auto cache = std::make_shared<AudioCache>("song.wav", 44100.0, 88200, 1411200, 8192);
  AudioCacheSample sample(cache, GetDefaultSampleDefinition());
  {
    corvane::test::RealtimeScope scope;
    EXPECT_EQ(sample.GetNumFrames(), 88200);
    EXPECT_EQ(sample.GetSampleRate(), 44100.0);
    EXPECT_EQ(sample.GetDuration(), 2.0);
    // The length comes from under the chunk cache's own lock, the only lock allowed.
    EXPECT_EQ(scope.Allocations(), 0u);
    EXPECT_LE(scope.Mutexes().size(), 1u);
  }
  EXPECT_EQ(sample.GetAudioCache(), cache);
  auto map = std::make_shared<const musical_theory::TempoMap>(128.0, 0.25,
                                                              musical_theory::DefaultTimeSignature);
  sample.SetTempoMap(map);
  EXPECT_EQ(sample.GetTempoMap(), map);
}

}  // namespace
}  // namespace corvane::audio
