// The Ogg Vorbis decoder on arbitrary bytes: opening, the validity checks, sequential reads from
// the start, and reads that reposition (middle, last frame, past the end). Beyond a crash, every
// Read must write every frame: what it cannot deliver is silence.
#include <glog/logging.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/decoder/ogg_decoder.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = google::GLOG_FATAL;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using corvane::audio::AudioBuffer;
  using corvane::audio::AudioBufferView;
  corvane::fuzz::MemoryFile file(data, size);
  corvane::audio::OGGDecoder decoder(file.Release());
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
