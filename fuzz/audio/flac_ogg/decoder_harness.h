#pragma once
// What the FLAC and Ogg Vorbis fuzzers share: a decoder on arbitrary bytes, opening, the validity
// checks, sequential reads from the start, and reads that reposition (middle, last frame, past the
// end). Beyond a crash or an overrun, every Read must write every frame: what it cannot deliver is
// silence.

#include <glog/logging.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "memory_file.h"

namespace corvane::fuzz {

// Keeps the decoders' error logs out of the fuzzer's output.
inline void QuietLogs() { FLAGS_minloglevel = google::GLOG_FATAL; }

// Opens a Decoder over the bytes and reads it at the positions above; aborts on a frame not
// written.
template <typename Decoder>
int ExerciseDecoder(const std::uint8_t* data, std::size_t size) {
  using corvane::audio::AudioBuffer;
  using corvane::audio::AudioBufferView;
  MemoryFile file(data, size);
  Decoder decoder(file.Release());
  if (!decoder.IsValid()) return 0;
  constexpr std::uint64_t kFrames = 4096;
  AudioBuffer buffer(2, kFrames);
  const std::int64_t length = decoder.GetLengthInFrames();
  std::vector<std::int64_t> starts;
  // Sequential reading, bounded so that a claimed length of billions costs nothing.
  for (std::int64_t start = 0; start < length && starts.size() < 16; start += kFrames) {
    starts.push_back(start);
  }
  for (const std::int64_t start :
       {length / 2, length - 1, length, length + 5000, std::int64_t{0}}) {
    starts.push_back(std::max<std::int64_t>(start, 0));
  }
  for (const std::int64_t start : starts) {
    for (int c = 0; c < 2; ++c) std::fill_n(buffer.GetChannel(c), kFrames, 9.0f);
    decoder.Read(start, AudioBufferView(buffer));
    // Every frame is written, whatever the result: what could not be delivered is silence.
    for (int c = 0; c < 2; ++c) {
      const float* samples = buffer.GetChannel(c);
      if (std::any_of(samples, samples + kFrames, [](float v) { return v == 9.0f; })) std::abort();
    }
  }
  return 0;
}

}  // namespace corvane::fuzz
