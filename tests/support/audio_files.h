#pragma once
// Audio made by sox in a test's folder, and decoded WAV files in an audio cache, for the tests of
// code that plays from a cache (link corvane::audio). Header-only: the support library itself
// does not depend on the audio library.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/decoder/wav_file_decoder.h"
#include "support/temp_dir.h"

namespace corvane::test {

// Runs `sox -n <format> <dir/name> <effects>` (e.g. format "-r 48000 -b 32 -e floating-point -c 2",
// effects "synth 1 sine 1000") and returns the file's path.
inline std::string MakeSoxFile(const TempDir& dir, const std::string& name,
                               const std::string& format, const std::string& effects) {
  const std::string path = dir / name;
  EXPECT_EQ(Run("sox -n " + format + " '" + path + "' " + effects + " 2>/dev/null"), 0) << path;
  return path;
}

// The whole WAV file decoded into an audio cache of 8,192-frame chunks.
inline std::shared_ptr<audio::AudioCache> LoadWavIntoCache(const std::string& path) {
  audio::WavFileDecoder decoder(path);
  EXPECT_TRUE(decoder.IsValid()) << path;
  const std::uint64_t frames = decoder.IsValid() ? decoder.GetLengthInFrames() : 0;
  auto cache = std::make_shared<audio::AudioCache>(path, decoder.GetSampleRate(), frames, 0, 8192);
  audio::AudioBuffer block(2, 8192);
  for (std::uint64_t first = 0; first < frames; first += 8192) {
    const std::uint64_t count = std::min<std::uint64_t>(8192, frames - first);
    const auto view = audio::AudioBufferView::FrameRange(audio::AudioBufferView(block), 0, count);
    EXPECT_TRUE(decoder.Read(static_cast<std::int64_t>(first), view));
    cache->GetAudioChunkCache().Write(first, view);
  }
  return cache;
}

// frames of stereo white noise (peak 0.5, seeded) in an audio cache of 8,192-frame chunks, made
// without a decoder.
inline std::shared_ptr<audio::AudioCache> MakeNoiseCache(std::uint64_t frames, double rate,
                                                         std::uint32_t seed = 1) {
  auto cache = std::make_shared<audio::AudioCache>("noise", rate, frames, 0, 8192);
  audio::AudioBuffer chunk(2, 8192);
  std::uint32_t state = seed;
  for (std::uint64_t first = 0; first < frames; first += 8192) {
    const std::uint64_t count = std::min<std::uint64_t>(8192, frames - first);
    for (std::uint64_t c = 0; c < 2; ++c) {
      for (std::uint64_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        chunk.GetChannel(c)[i] = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
      }
    }
    cache->GetAudioChunkCache().Write(
        first, audio::AudioBufferView::FrameRange(audio::AudioBufferView(chunk), 0, count));
  }
  return cache;
}

// frames of a stereo signal in an audio cache of 8,192-frame chunks: frame k holds left(k) on the
// left and −left(k) on the right. The chunks listed stay unwritten, as if not decoded yet.
inline std::shared_ptr<audio::AudioCache> MakeCache(
    std::int64_t frames, double rate, const std::function<float(std::int64_t)>& left,
    const std::set<std::uint64_t>& missingChunks = {}) {
  auto cache = std::make_shared<audio::AudioCache>("signal", rate, frames, 0, 8192);
  audio::AudioBuffer chunk(2, 8192);
  for (std::int64_t first = 0; first < frames; first += 8192) {
    if (missingChunks.count(static_cast<std::uint64_t>(first / 8192)) != 0) continue;
    const std::int64_t count = std::min<std::int64_t>(8192, frames - first);
    for (std::int64_t i = 0; i < count; ++i) {
      chunk.GetChannel(0)[i] = left(first + i);
      chunk.GetChannel(1)[i] = -left(first + i);
    }
    cache->GetAudioChunkCache().Write(
        static_cast<std::uint64_t>(first),
        audio::AudioBufferView::FrameRange(audio::AudioBufferView(chunk), 0,
                                           static_cast<std::uint64_t>(count)));
  }
  return cache;
}

}  // namespace corvane::test
