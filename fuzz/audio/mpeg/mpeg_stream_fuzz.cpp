// The MPEG decoder on fuzzed bytes: the scan, the frame reading and decoding, then reads at the
// start, across frame edges and after a repositioning. Nothing may crash, hang or read out of
// bounds, whatever the bytes.
#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "corvane/audio/decoder/mp3_decoder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = google::GLOG_FATAL;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using corvane::audio::AudioBufferView;
  using corvane::audio::MP3Decoder;
  auto stream = std::make_unique<corvane::audio::mp3::Mp3MemoryStream>(data, size);
  MP3Decoder decoder(std::move(stream), &corvane::audio::mp3::MakeLayerDecoder);
  if (!decoder.IsValid()) return 0;
  const std::int64_t length = decoder.GetLengthInFrames();
  std::vector<float> left(5000);
  std::vector<float> right(5000);
  float* channels[] = {left.data(), right.data()};
  const std::int64_t steps[][2] = {{0, 1000}, {1000, 5000}, {6000, 3}, {0, 5000}};
  for (const auto& step : steps) {
    if (step[0] >= length) break;
    const std::int64_t count = std::min<std::int64_t>(step[1], length - step[0]);
    decoder.Read(step[0], AudioBufferView(channels, 2, static_cast<std::uint64_t>(count)));
  }
  // A reposition into the middle and the last frames.
  if (length > 2000) {
    decoder.Read(length / 2, AudioBufferView(channels, 2, 1000));
    decoder.Read(length - 1000, AudioBufferView(channels, 2, 1000));
  }
  return 0;
}
