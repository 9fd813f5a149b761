// Decoding a whole Layer II file (one minute of tones and pink noise, 44.1 kHz joint stereo,
// twolame's default 192 kbit/s) with our MPEG decoder, Read in blocks of 8,192 frames as the song
// analysis reads, against libmpg123 with float output on the same file. The ratio is the figure
// that matters; libmpg123 runs with its default (vectorised) and with its generic decoder. The file
// is made by sox and twolame on first use.
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/decoder/mp3_decoder.h"

namespace {

constexpr std::uint64_t kBlock = 8192;

struct LayerTwoFile {
  std::string folder;
  std::string path;

  LayerTwoFile() {
    char pattern[] = "/tmp/corvane-mpeg-layers-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
    folder = pattern;
    path = folder + "/song.mp3";
    const std::string wav = folder + "/song.wav";
    const std::string make = "sox -R -n -r 44100 -c 2 -b 16 " + wav +
                             " synth 60 sine 220 sine 330 synth 60 pinknoise mix gain -6 && "
                             "twolame --quiet -m j " +
                             wav + " " + path;
    if (std::system((make + " 2>/dev/null").c_str()) != 0) throw std::runtime_error("no file");
  }
  ~LayerTwoFile() { std::system(("rm -rf '" + folder + "'").c_str()); }
};

const std::string& SongPath() {
  static const LayerTwoFile file;
  return file.path;
}

void Ours(benchmark::State& state) {
  corvane::audio::AudioBuffer buffer(2, kBlock);
  for (auto _ : state) {
    corvane::audio::MP3Decoder decoder(SongPath());
    const std::uint64_t length = decoder.GetLengthInFrames();
    for (std::uint64_t start = 0; start < length; start += kBlock) {
      const auto view = corvane::audio::AudioBufferView::FrameRange(
          corvane::audio::AudioBufferView(buffer), 0, std::min(kBlock, length - start));
      if (!decoder.Read(static_cast<std::int64_t>(start), view)) state.SkipWithError("Read failed");
      benchmark::DoNotOptimize(view.GetChannel(0)[0]);
    }
    state.SetItemsProcessed(state.items_processed() + static_cast<std::int64_t>(length));
  }
}

// decoderName: null for libmpg123's choice (vectorised on this machine), "generic" for its plain
// C decoder.
void LibMpg123(benchmark::State& state, const char* decoderName) {
  mpg123_init();
  std::vector<unsigned char> output(kBlock * 2 * sizeof(float));
  for (auto _ : state) {
    int error = 0;
    mpg123_handle* handle = mpg123_new(decoderName, &error);
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
    mpg123_format_none(handle);
    mpg123_format(handle, 44100, MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open(handle, SongPath().c_str()) != MPG123_OK) state.SkipWithError("mpg123_open");
    std::int64_t frames = 0;
    for (;;) {
      std::size_t done = 0;
      const int result = mpg123_read(handle, output.data(), output.size(), &done);
      frames += static_cast<std::int64_t>(done / (2 * sizeof(float)));
      benchmark::DoNotOptimize(output[0]);
      if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
    }
    mpg123_close(handle);
    mpg123_delete(handle);
    state.SetItemsProcessed(state.items_processed() + frames);
  }
}

BENCHMARK(Ours)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibMpg123, default, nullptr)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibMpg123, generic, "generic")->Unit(benchmark::kMillisecond);

}  // namespace
