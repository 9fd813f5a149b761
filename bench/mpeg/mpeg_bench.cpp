// The MPEG decoder's whole-file scan, which runs while the user waits: a 10-minute 320 kbit/s
// file, and 200 MB of random bytes named ".mp3" (refused after the first mebibyte). Then decoding
// real music, a five-minute General MIDI piece with drums rendered by fluidsynth and encoded by
// lame (128, 192 and 320 kbit/s, -V 2, joint stereo) and twolame (Layer II), with our decoder and
// with libmpg123 (float output, the info frame decoded like any frame so the work is the same),
// in its default and in its generic decoder; our run also reports how far its output lies from
// both of libmpg123's. bench/music/make_music.sh makes the music once per run in a temporary
// folder, or CORVANE_BENCH_MUSIC names a folder it has already filled.
#include <benchmark/benchmark.h>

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
#include "mpg123_peer.h"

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
  std::string Folder() const { return dir_.string(); }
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

// The real music, made on first use.
const std::string& MusicFolder() {
  static const std::string folder = [] {
    const char* given = std::getenv("CORVANE_BENCH_MUSIC");
    if (given != nullptr && *given != '\0') return std::string(given);
    const std::string made = Files().Folder() + "/music";
    const std::string make = std::string("'") + CORVANE_MUSIC_SCRIPT + "' '" + made + "'";
    if (std::system(make.c_str()) != 0) std::fprintf(stderr, "could not make %s\n", made.c_str());
    return made;
  }();
  return folder;
}
std::string Music(const char* name) { return MusicFolder() + "/" + name; }

constexpr double kMusicSeconds = 300.0;

// Decodes the whole file with libmpg123 into interleaved float; empty on failure.
std::vector<float> Mpg123Decode(const std::string& path, const char* decoderName) {
  std::vector<float> out;
  mpg123_handle* handle = corvane::bench::OpenMpg123(path.c_str(), decoderName);
  if (handle == nullptr) return out;
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    size_t done = 0;
    const int result = mpg123_read(handle, buffer.data(), buffer.size(), &done);
    const auto* samples = reinterpret_cast<const float*>(buffer.data());
    out.insert(out.end(), samples, samples + done / sizeof(float));
    if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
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

// The distance of our output to a libmpg123 decoder's by the ISO/IEC 11172-4 measures (bounds
// 8.8e-6 rms and 6.1e-5 at most), over the samples where the reference is not clipped.
void CompareWith(benchmark::State& state, const std::string& path, const char* decoderName,
                 const std::string& label, const std::vector<float>& left,
                 const std::vector<float>& right) {
  const std::vector<float> reference = Mpg123Decode(path, decoderName);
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
  state.counters["rms_vs_" + label] =
      compared == 0 ? -1.0 : std::sqrt(squares / static_cast<double>(compared));
  state.counters["max_vs_" + label] = maximum;
}

void DecodeOurs(benchmark::State& state, const char* name) {
  const std::string path = Music(name);
  std::vector<float> left;
  std::vector<float> right;
  for (auto _ : state) {
    OurDecode(path, left, right);
    benchmark::DoNotOptimize(left.data());
  }
  CompareWith(state, path, nullptr, "mpg123", left, right);
  CompareWith(state, path, "generic", "generic", left, right);
  state.counters["seconds_of_audio"] = kMusicSeconds;
}

void DecodeMpg123(benchmark::State& state, const char* name, const char* decoderName) {
  const std::string path = Music(name);
  for (auto _ : state) {
    const std::vector<float> out = Mpg123Decode(path, decoderName);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["seconds_of_audio"] = kMusicSeconds;
}

#define CORVANE_DECODE_BENCHMARKS(label, file)                                                    \
  BENCHMARK_CAPTURE(DecodeOurs, label, file)->Unit(benchmark::kMillisecond);                      \
  BENCHMARK_CAPTURE(DecodeMpg123, label##_default, file, nullptr)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(DecodeMpg123, label##_generic, file, "generic")->Unit(benchmark::kMillisecond)

CORVANE_DECODE_BENCHMARKS(b128, "music_b128.mp3");
CORVANE_DECODE_BENCHMARKS(b192, "music_b192.mp3");
CORVANE_DECODE_BENCHMARKS(b320, "music_b320.mp3");
CORVANE_DECODE_BENCHMARKS(V2, "music_V2.mp3");
CORVANE_DECODE_BENCHMARKS(layer2, "music_layer2.mp2");

}  // namespace
