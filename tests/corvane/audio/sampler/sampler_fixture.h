#pragma once
// A sampler on scripted voices, with samples on real audio caches and a record of its callbacks.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/sampler.h"
#include "corvane/platform/denormals.h"
#include "scripted_voice.h"

namespace corvane::audio::test {

struct Stopped {
  std::int32_t sampleId;
  std::int32_t voiceId;
  bool endedByItself;
  bool operator==(const Stopped& o) const {
    return sampleId == o.sampleId && voiceId == o.voiceId && endedByItself == o.endedByItself;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Stopped& s) {
  return out << "{sample " << s.sampleId << ", voice " << s.voiceId << ", " << s.endedByItself
             << "}";
}

// A sample on an audio cache whose audio is all decoded (ready), or not yet (not ready).
inline std::shared_ptr<AudioCacheSample> CacheSample(bool ready = true) {
  auto cache = std::make_shared<AudioCache>("sample.wav", 48000.0, 100, 0, 8192);
  if (ready) {
    AudioBuffer audio(2, 100);
    cache->GetAudioChunkCache().Write(0, AudioBufferView(audio));
  }
  return std::make_shared<AudioCacheSample>(cache, GetDefaultSampleDefinition());
}

class SamplerFixture : public ::testing::Test {
 protected:
  static constexpr double kRate = 48000.0;
  static constexpr std::uint64_t kBlock = 64;

  void MakeSampler(std::uint32_t polyphony, std::uint32_t fadeVoices, std::int32_t outputs = 4,
                   std::int32_t slots = 8) {
    scripted.clear();
    sampler = std::make_unique<Sampler>(outputs, slots, polyphony, fadeVoices, [this] {
      auto impl = std::make_unique<ScriptedVoice>();
      scripted.push_back(impl.get());
      return impl;
    });
    sampler->Prepare(kBlock, kRate);
    stopped.reserve(4096);
    started.reserve(4096);
    sampler->SetVoiceStolenCallback(
        [this](const std::shared_ptr<Sample>& sample, Voice& voice, bool byItself) {
          stopped.push_back({sample ? sample->id : -1, voice.GetId(), byItself});
        });
    sampler->SetVoiceStartedCallback([this](const std::shared_ptr<Sample>& sample, Voice& voice) {
      started.push_back({sample->id, voice.GetId()});
    });
    output = AudioBuffer(static_cast<std::uint64_t>(outputs), kBlock);
  }

  // Puts the sample in the slot under that id.
  std::shared_ptr<AudioCacheSample> Add(std::int32_t slot,
                                        std::shared_ptr<AudioCacheSample> sample = CacheSample()) {
    sample->id = slot;
    sampler->AddSample(sample, slot);
    return sample;
  }

  // One block through the mixer, then the finished voices collected, as the engine does.
  void Render(int blocks = 1) {
    for (int b = 0; b < blocks; ++b) {
      AudioBufferView view(output);
      sampler->GetMixer().Process(view);
      sampler->CollectFinishedVoices();
    }
  }

  ScriptedVoice& Impl(const Voice* voice) {
    return *scripted[static_cast<std::size_t>(voice->GetId())];
  }
  std::vector<int> Ids(const std::vector<Voice*>& voices) const {
    std::vector<int> ids;
    for (const Voice* v : voices) ids.push_back(v->GetId());
    return ids;
  }
  // Slot ids of the samples the voices of the active list play.
  std::vector<int> ActiveSamples() {
    std::vector<int> ids;
    for (Voice* v : sampler->GetActiveVoices()) {
      const std::shared_ptr<Sample> s = v->GetImplementation()->GetSample();
      ids.push_back(s ? s->id : -1);
    }
    return ids;
  }
  int Playing() const {
    int n = 0;
    for (const ScriptedVoice* v : scripted) n += v->state == ScriptedVoice::PLAYING;
    return n;
  }

  platform::DenormalGuard denormals;
  std::vector<ScriptedVoice*> scripted;
  std::unique_ptr<Sampler> sampler;
  std::vector<Stopped> stopped;
  std::vector<std::pair<int, int>> started;  // (sample, voice)
  AudioBuffer output;
};

}  // namespace corvane::audio::test
