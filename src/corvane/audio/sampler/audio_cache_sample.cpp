/*
 * Answers a sample's length, rate and duration by asking the shared audio cache on each call,
 * keeping no copies, so a length that changes in the cache shows up here at once.
 */
#include "corvane/audio/sampler/audio_cache_sample.h"

namespace corvane::audio {

AudioCacheSample::AudioCacheSample(std::shared_ptr<AudioCache> cache,
                                   const SampleDefinition& definition)
    : Sample(definition), cache_(std::move(cache)) {}

std::int64_t AudioCacheSample::GetNumFrames() const {
  return cache_ ? static_cast<std::int64_t>(cache_->GetAudioChunkCache().GetLengthInFrames()) : 0;
}

double AudioCacheSample::GetSampleRate() const { return cache_ ? cache_->GetSampleRate() : 0.0; }

double AudioCacheSample::GetDuration() const { return cache_ ? cache_->Duration() : 0.0; }

}  // namespace corvane::audio
