// The MPEG decoder's whole-file scan, which runs while the user waits: a 10-minute 320 kbit/s
// file, and 200 MB of random bytes named ".mp3" (refused after the first mebibyte). Then decoding
// whole songs (320 kbit/s and -V 2, three minutes each) with our decoder and with libmpg123 (float
// output, the info frame decoded like any frame so the work is the same), in its default and in
// its generic decoder; our run also reports how far its output lies from libmpg123's. The files
// are made once per run in a temporary folder by sox and lame.
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "corvane/audio/decoder/mp3_decoder.h"
#include "corvane/audio/decoder/mpeg/mp3_stream.h"
#include "corvane/audio/decoder/mpeg/stream_scan.h"

namespace {

namespace fs = boost::filesystem;

class BenchFiles {
 public:
  BenchFiles() {
    dir_ = fs::temp_directory_path() / fs::unique_path("corvane-mpeg-bench-%%%%-%%%%");
    fs::create_directories(dir_);
  }
  ~BenchFiles() {
    boost::system::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // A lame file of `seconds` of a music-like mix at 44.1 kHz stereo, made on first use.
  const std::string& Song(const std::string& lameArgs, int seconds) {
    std::string& path = songs_[lameArgs + "/" + std::to_string(seconds)];
    if (path.empty()) {
      const std::string wav = (dir_ / "song.wav").string();
      path = (dir_ / ("song" + std::to_string(songs_.size()) + ".mp3")).string();
      const std::string make = "sox -D -n -r 44100 -c 2 -b 16 '" + wav + "' synth " +
                               std::to_string(seconds) +
                               " sine 220-880 pinknoise tremolo 3 60 vol 0.4 && "
                               "lame --quiet " +
                               lameArgs + " '" + wav + "' '" + path + "'";
      if (std::system(make.c_str()) != 0) std::fprintf(stderr, "could not make %s\n", path.c_str());
    }
    return path;
  }
  const std::string& RandomBytes(std::size_t size) {
    if (random_.empty()) {
      random_ = (dir_ / "random.mp3").string();
      std::ofstream out(random_, std::ios::binary);
      std::mt19937_64 generator(1);
      std::vector<std::uint64_t> block(1 << 16);
      for (std::size_t written = 0; written < size; written += block.size() * 8) {
        for (auto& word : block) word = generator();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * 8));
      }
    }
    return random_;
  }

 private:
  fs::path dir_;
  std::map<std::string, std::string> songs_;
  std::string random_;
};

BenchFiles& Files() {
  static BenchFiles files;
  return files;
}

void Scan(benchmark::State& state, const std::string& path) {
  std::int64_t frames = 0;
  for (auto _ : state) {
    corvane::audio::mp3::Mp3FileStream stream(path);
    corvane::audio::mp3::StreamScan scan;
    scan.Scan(stream);
    frames = scan.NumFrames();
    benchmark::DoNotOptimize(frames);
  }
  state.counters["frames"] = static_cast<double>(frames);
}

void ScanTenMinutes320(benchmark::State& state) { Scan(state, Files().Song("-b 320", 600)); }
BENCHMARK(ScanTenMinutes320)->Unit(benchmark::kMillisecond);

void ScanRandom200MB(benchmark::State& state) { Scan(state, Files().RandomBytes(200u << 20)); }
BENCHMARK(ScanRandom200MB)->Unit(benchmark::kMillisecond);

constexpr int kSongSeconds = 180;
const char* const kSong320 = "-t -b 320";
const char* const kSongVbr = "-V 2";

// Decodes the whole file with libmpg123 into interleaved float; empty on failure.
std::vector<float> Mpg123Decode(const std::string& path, const char* decoderName) {
  std::vector<float> out;
  int error = 0;
  mpg123_handle* handle = mpg123_new(decoderName, &error);
  if (handle == nullptr) return out;
  mpg123_param(handle, MPG123_FLAGS, MPG123_IGNORE_INFOFRAME | MPG123_QUIET | MPG123_FORCE_FLOAT,
               0.0);
  mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_format_none(handle);
  for (long rate : {16000L, 22050L, 24000L, 32000L, 44100L, 48000L}) {
    mpg123_format(handle, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  }
  if (mpg123_open(handle, path.c_str()) == MPG123_OK) {
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
      size_t done = 0;
      const int result = mpg123_read(handle, buffer.data(), buffer.size(), &done);
      const auto* samples = reinterpret_cast<const float*>(buffer.data());
      out.insert(out.end(), samples, samples + done / sizeof(float));
      if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
    }
    mpg123_close(handle);
  }
  mpg123_delete(handle);
  return out;
}

// Our decoder over the whole file in blocks of 8192 frames, as the shell reads it; planar.
void OurDecode(const std::string& path, std::vector<float>& left, std::vector<float>& right) {
  corvane::audio::MP3Decoder decoder(path);
  const std::int64_t length = decoder.GetLengthInFrames();
  left.resize(static_cast<std::size_t>(length));
  right.resize(static_cast<std::size_t>(length));
  for (std::int64_t start = 0; start < length; start += 8192) {
    const std::int64_t count = std::min<std::int64_t>(8192, length - start);
    float* channels[] = {left.data() + start, right.data() + start};
    decoder.Read(start,
                 corvane::audio::AudioBufferView(channels, 2, static_cast<std::uint64_t>(count)));
  }
}

void DecodeOurs(benchmark::State& state, const char* args) {
  const std::string& path = Files().Song(args, kSongSeconds);
  std::vector<float> left;
  std::vector<float> right;
  for (auto _ : state) {
    OurDecode(path, left, right);
    benchmark::DoNotOptimize(left.data());
  }
  // The distance to libmpg123's output by the ISO/IEC 11172-4 measures (bounds 8.8e-6 and 6.1e-5).
  const std::vector<float> reference = Mpg123Decode(path, nullptr);
  double squares = 0.0;
  double maximum = 0.0;
  std::size_t compared = 0;
  for (std::size_t k = 0; k < left.size() && 2 * k + 1 < reference.size(); ++k) {
    for (int c = 0; c < 2; ++c) {
      const double expected = reference[2 * k + static_cast<std::size_t>(c)];
      if (std::fabs(expected) >= 0.999) continue;
      const double difference = (c == 0 ? left[k] : right[k]) - expected;
      squares += difference * difference;
      maximum = std::max(maximum, std::fabs(difference));
      ++compared;
    }
  }
  state.counters["rms_vs_mpg123"] =
      compared == 0 ? -1.0 : std::sqrt(squares / static_cast<double>(compared));
  state.counters["max_vs_mpg123"] = maximum;
  state.counters["seconds_of_audio"] = kSongSeconds;
}

void DecodeMpg123(benchmark::State& state, const char* args, const char* decoderName) {
  const std::string& path = Files().Song(args, kSongSeconds);
  for (auto _ : state) {
    const std::vector<float> out = Mpg123Decode(path, decoderName);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["seconds_of_audio"] = kSongSeconds;
}

void Decode320Ours(benchmark::State& state) { DecodeOurs(state, kSong320); }
void Decode320Mpg123(benchmark::State& state) { DecodeMpg123(state, kSong320, nullptr); }
void Decode320Mpg123Generic(benchmark::State& state) { DecodeMpg123(state, kSong320, "generic"); }
void DecodeVbrOurs(benchmark::State& state) { DecodeOurs(state, kSongVbr); }
void DecodeVbrMpg123(benchmark::State& state) { DecodeMpg123(state, kSongVbr, nullptr); }
void DecodeVbrMpg123Generic(benchmark::State& state) { DecodeMpg123(state, kSongVbr, "generic"); }
BENCHMARK(Decode320Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Decode320Mpg123)->Unit(benchmark::kMillisecond);
BENCHMARK(Decode320Mpg123Generic)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeVbrOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeVbrMpg123)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeVbrMpg123Generic)->Unit(benchmark::kMillisecond);

}  // namespace
