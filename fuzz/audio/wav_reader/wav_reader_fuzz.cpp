// The WAV reader on arbitrary bytes: the header walk, the checks and reads at the start, in the
// middle, continuing, past the end and before the start. Beyond a crash, a read that claims
// success must leave every frame past the file's end cleared.
#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/decoder/wav_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = google::GLOG_FATAL;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using corvane::audio::AudioBuffer;
  using corvane::audio::AudioBufferView;
  corvane::audio::WavReader reader(std::vector<std::uint8_t>(data, data + size));
  if (!reader.Validate()) return 0;
  constexpr std::uint64_t kFrames = 300;
  AudioBuffer buffer(2, kFrames);
  const std::int64_t frames = reader.GetNumFrames();
  for (const std::int64_t start : {std::int64_t{0}, std::int64_t{kFrames}, frames / 2, frames - 1,
                                   frames, frames + 7, std::int64_t{-1}}) {
    for (int c = 0; c < 2; ++c) std::fill_n(buffer.GetChannel(c), kFrames, 9.0f);
    if (!reader.Read(start, AudioBufferView(buffer))) continue;
    const std::int64_t delivered =
        start >= frames ? 0 : std::min<std::int64_t>(frames - start, kFrames);
    for (std::uint64_t k = static_cast<std::uint64_t>(delivered); k < kFrames; ++k) {
      if (buffer.GetChannel(0)[k] != 0.0f || buffer.GetChannel(1)[k] != 0.0f) std::abort();
    }
  }
  return 0;
}
