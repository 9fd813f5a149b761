#pragma once
// Audio caches made of stereo WAV resources: the metronome's two clicks, which every audio engine
// of the instance plays.

#include <memory>
#include <string>

#include "corvane/audio/cache/audio_cache.h"
#include "corvane/quillfin/resources/resources.h"

namespace corvane::quillfin {

inline constexpr const char* kMetronomeHighPath = ":resources/audio/metronome_sound_01_high.wav";
inline constexpr const char* kMetronomeLowPath = ":resources/audio/metronome_sound_01_low.wav";

// The resource's audio in a cache named after the path, chunks of 8192 frames; none when the
// resource is missing, no valid WAV or not stereo.
std::unique_ptr<audio::AudioCache> LoadResourceAudio(const Resources& resources,
                                                     const std::string& path);

struct MetronomeSounds {
  std::shared_ptr<audio::AudioCache> high;  // the first beat of a bar; none when unreadable
  std::shared_ptr<audio::AudioCache> low;
};

MetronomeSounds LoadMetronomeSounds(const Resources& resources);

}  // namespace corvane::quillfin
