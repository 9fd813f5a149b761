// The MPEG decoder's whole-file scan, which runs while the user waits: a 10-minute 320 kbit/s
// file, and 200 MB of random bytes named ".mp3" (refused after the first mebibyte). The files are
// made once per run in a temporary folder by sox and lame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>
#include <random>
#include <string>

#include <boost/filesystem.hpp>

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
      const std::string make =
          "sox -D -n -r 44100 -c 2 -b 16 '" + wav + "' synth " + std::to_string(seconds) +
          " sine 220-880 pinknoise tremolo 3 60 vol 0.4 && "
          "lame --quiet " + lameArgs + " '" + wav + "' '" + path + "'";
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
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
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

}  // namespace
