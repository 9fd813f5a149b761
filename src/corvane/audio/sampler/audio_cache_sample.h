#pragma once
// The kind of sample the sampler plays: its audio is a shared audio cache, and it may carry a
// tempo map that voices read for tempo sync.

#include <cstdint>
#include <memory>

#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/sampler/sample.h"
#include "corvane/musical_theory/tempo_map.h"

namespace corvane::audio {

class StretchStartSlot;

class AudioCacheSample : public Sample {
 public:
  // The cache may be none: the sample then has no audio (0 frames, rate 0, duration 0).
  AudioCacheSample(std::shared_ptr<AudioCache> cache, const SampleDefinition& definition);

  // The length of the cache's audio (decoding may still be writing it).
  std::int64_t GetNumFrames() const override;
  double GetSampleRate() const override;
  double GetDuration() const override;

  const std::shared_ptr<AudioCache>& GetAudioCache() const { return cache_; }
  void SetTempoMap(std::shared_ptr<const musical_theory::TempoMap> tempoMap) {
    tempoMap_ = std::move(tempoMap);
  }
  const std::shared_ptr<const musical_theory::TempoMap>& GetTempoMap() const { return tempoMap_; }

  // Where time-stretched voices find the sample's start made ahead; set before the sample is
  // handed to the audio thread (StretchStartPreparer::Add), none without one.
  StretchStartSlot* GetStretchStarts() const { return stretchStarts_.get(); }
  const std::shared_ptr<StretchStartSlot>& ShareStretchStarts() const { return stretchStarts_; }
  void SetStretchStarts(std::shared_ptr<StretchStartSlot> slot) {
    stretchStarts_ = std::move(slot);
  }

 private:
  std::shared_ptr<AudioCache> cache_;
  std::shared_ptr<const musical_theory::TempoMap> tempoMap_;
  std::shared_ptr<StretchStartSlot> stretchStarts_;
};

}  // namespace corvane::audio
