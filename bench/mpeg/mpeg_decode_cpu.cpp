// Decodes one whole file and discards the output, for whole-process CPU figures taken outside
// (bench/mpeg/compare.sh runs it pinned to one core under perf stat):
//   mpeg_decode_cpu ours|default|generic FILE
// "ours" reads through our decoder in blocks of 8,192 frames as the song analysis does; the others
// read through libmpg123 (float output, its default or its generic decoder) in blocks of the same
// size. Prints the number of frames decoded.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/decoder/mp3_decoder.h"
#include "mpg123_peer.h"

namespace {

constexpr std::uint64_t kBlock = 8192;

long long Ours(const char* path) {
  corvane::audio::MP3Decoder decoder(path);
  corvane::audio::AudioBuffer buffer(2, kBlock);
  const std::uint64_t length = decoder.GetLengthInFrames();
  float sink = 0.0f;
  for (std::uint64_t start = 0; start < length; start += kBlock) {
    const auto view = corvane::audio::AudioBufferView::FrameRange(
        corvane::audio::AudioBufferView(buffer), 0, std::min(kBlock, length - start));
    if (!decoder.Read(static_cast<std::int64_t>(start), view)) return -1;
    sink += view.GetChannel(0)[0];
  }
  std::fprintf(stderr, "%g\n", static_cast<double>(sink));
  return static_cast<long long>(length);
}

long long Mpg123(const char* path, const char* decoderName) {
  mpg123_init();
  mpg123_handle* handle = corvane::bench::OpenMpg123(path, decoderName);
  if (handle == nullptr) return -1;
  std::vector<unsigned char> output(kBlock * 2 * sizeof(float));
  long long frames = 0;
  for (;;) {
    std::size_t done = 0;
    const int result = mpg123_read(handle, output.data(), output.size(), &done);
    frames += static_cast<long long>(done / (2 * sizeof(float)));
    if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
  }
  mpg123_delete(handle);
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mpeg_decode_cpu ours|default|generic FILE\n");
    return 2;
  }
  const std::string which = argv[1];
  const long long frames = which == "ours"      ? Ours(argv[2])
                           : which == "default" ? Mpg123(argv[2], nullptr)
                           : which == "generic" ? Mpg123(argv[2], "generic")
                                                : -1;
  if (frames < 0) return 1;
  std::printf("%lld\n", frames);
  return 0;
}
