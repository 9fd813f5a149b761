#pragma once
// Samples made in memory for the audio cache source tests, and rendering them in host blocks.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/audio_cache_source.h"
#include "corvane/audio/sampler/sample_definition.h"

namespace corvane::audio::test {

// A sample of `frames` stereo frames at `rate`: frame k holds left(k) and right(k). Chunks listed
// in `missing` are never written (they read as not yet decoded).
inline std::shared_ptr<AudioCacheSample> MakeSample(
    std::uint64_t frames, double rate, const std::function<float(std::int64_t)>& left,
    const std::function<float(std::int64_t)>& right,
    const std::vector<std::uint64_t>& missing = {}) {
  auto cache = std::make_shared<AudioCache>("test", rate, frames, 0, 8192);
  AudioBuffer chunk(2, 8192);
  for (std::uint64_t first = 0, index = 0; first < frames; first += 8192, ++index) {
    const std::uint64_t count = std::min<std::uint64_t>(8192, frames - first);
    bool skip = false;
    for (std::uint64_t m : missing) skip = skip || m == index;
    if (skip) continue;
    for (std::uint64_t i = 0; i < count; ++i) {
      chunk.GetChannel(0)[i] = left(static_cast<std::int64_t>(first + i));
      chunk.GetChannel(1)[i] = right(static_cast<std::int64_t>(first + i));
    }
    cache->GetAudioChunkCache().Write(
        first, AudioBufferView::FrameRange(AudioBufferView(chunk), 0, count));
  }
  return std::make_shared<AudioCacheSample>(cache, GetDefaultSampleDefinition());
}

// Frame k holds k × 1e-4 in both channels (negated in the right one).
inline std::shared_ptr<AudioCacheSample> RampSample(std::uint64_t frames, double rate = 44100.0) {
  return MakeSample(
      frames, rate, [](std::int64_t k) { return static_cast<float>(k * 1e-4); },
      [](std::int64_t k) { return static_cast<float>(-k * 1e-4); });
}

// Renders `frames` frames from the source in host blocks of `block` frames.
inline AudioBuffer RenderInBlocks(AudioCacheSource& source, std::uint64_t frames,
                                  std::uint64_t block) {
  AudioBuffer out(2, frames);
  const AudioBufferView all(out);
  for (std::uint64_t done = 0; done < frames; done += block) {
    source.Render(AudioBufferView::FrameRange(all, done, std::min(block, frames - done)));
  }
  return out;
}

}  // namespace corvane::audio::test
