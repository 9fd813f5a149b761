// The framework decoder on arbitrary bytes: the first byte picks the file name's extension, the
// rest is the file. Opening and reading at the start, the middle, the end and past it must never
// crash, overrun or leave a frame of the view unwritten.
#include <glog/logging.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corvane/audio/audio_buffer.h"
#include "corvane/engine/juce_decoder.h"

namespace {

std::string path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = google::GLOG_FATAL;
  path = "/tmp/corvane-juce-fuzz-" + std::to_string(getpid());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using corvane::audio::AudioBuffer;
  using corvane::audio::AudioBufferView;
  if (size == 0) return 0;
  static const char* const extensions[] = {".wav", ".aiff", ".bwf", ".aif"};
  const std::string file = path + extensions[data[0] % 4];
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data + 1, 1, size - 1, out);
  std::fclose(out);
  {
    corvane::quillfin::engine::JuceDecoder decoder(file);
    if (decoder.IsValid()) {
      constexpr std::uint64_t kFrames = 2048;
      AudioBuffer buffer(2, kFrames);
      const std::int64_t length = decoder.GetLengthInFrames();
      for (const std::int64_t start : {std::int64_t{0}, std::int64_t{kFrames}, length / 2,
                                       length - 1, length, length + 5000}) {
        for (int c = 0; c < 2; ++c) std::fill_n(buffer.GetChannel(c), kFrames, 9.0f);
        decoder.Read(std::max<std::int64_t>(start, 0), AudioBufferView(buffer));
        for (int c = 0; c < 2; ++c) {
          const float* samples = buffer.GetChannel(c);
          if (std::any_of(samples, samples + kFrames, [](float v) { return v == 9.0f; }))
            std::abort();
        }
      }
    }
  }
  std::remove(file.c_str());
  return 0;
}
