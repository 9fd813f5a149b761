// The song analysis of five minutes of real music: a General MIDI piece with drums rendered by
// fluidsynth (bench/music/make_music.sh; CORVANE_BENCH_MUSIC names a folder it has already filled)
// as WAV, FLAC and MP3 (lame, 192 kbit/s joint stereo): the whole job from the decoder, and each
// stage alone on the decoded audio, so the stages' shares show. "audio_s_per_cpu_s" is the figure
// that matters.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "corvane/analysis/band_energy_analyser.h"
#include "corvane/analysis/beatgrid/beatgrid_analyser.h"
#include "corvane/analysis/key/key_analyser.h"
#include "corvane/analysis/region_analyser.h"
#include "corvane/audio/decoder/decoder_choice.h"
#include "corvane/audio/decoder/wav_file_decoder.h"
#include "corvane/audio/song_analysis/song_analysis.h"

namespace {

using corvane::audio::AudioBuffer;
using corvane::audio::AudioBufferView;

// Nominal length of the piece. SetRate uses it instead of the decoded length, so the rendered
// music has to last this long for the figure to hold.
constexpr double kSeconds = 300.0;
constexpr std::uint32_t kRate = 44100;
constexpr std::uint64_t kBlock = 8192;

struct Song {
  std::string wav, flac, mp3;
  std::vector<std::vector<float>> channels;  // decoded once, for the stage benchmarks
};

// The first call renders the music if needed, registers the WAV decoder and decodes the song;
// later calls return the same object. The benchmarks call it before their timed loop, so none of
// this is measured.
const Song& GetSong() {
  static const Song song = [] {
    Song s;
    const char* given = std::getenv("CORVANE_BENCH_MUSIC");
    // Building a string from a null pointer is undefined, so an unset variable becomes an empty
    // string, and unset and empty both lead to rendering the music here.
    std::string dir = given != nullptr ? given : "";
    if (dir.empty()) {
      dir = "/tmp/corvane_song_analysis_bench";
      // The quotes keep a path with spaces as a single shell argument.
      const std::string make = std::string("'") + CORVANE_MUSIC_SCRIPT + "' '" + dir + "'";
      // Without the music no benchmark in this program has any input, so the run ends here.
      if (std::system(make.c_str()) != 0) std::abort();
    }
    s.wav = dir + "/music.wav";
    s.flac = dir + "/music.flac";
    s.mp3 = dir + "/music_b192.mp3";
    // Must precede the first CreateDecoder. Benchmarks that open files themselves also rely on it,
    // and get it by calling GetSong first.
    corvane::audio::SetFrameworkDecoderFactory(&corvane::audio::CreateWavFileDecoder);
    const auto decoder = corvane::audio::CreateDecoder(s.wav);
    const std::uint64_t frames = decoder->GetLengthInFrames();
    AudioBuffer buffer(2, frames);
    decoder->Read(0, AudioBufferView(buffer));
    // The buffer dies with this lambda, so both channels are copied into vectors that live as long
    // as the song.
    s.channels = {std::vector<float>(buffer.GetChannel(0), buffer.GetChannel(0) + frames),
                  std::vector<float>(buffer.GetChannel(1), buffer.GetChannel(1) + frames)};
    return s;
  }();
  return song;
}

// A rate counter divides by the elapsed CPU time: ten iterations in 2 s of CPU time give 300 * 10
// / 2 = 1500 seconds of audio per second.
void SetRate(benchmark::State& state) {
  state.counters["audio_s_per_cpu_s"] =
      benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
}

enum class Format { kWav, kFlac, kMp3 };

// The reference points into the song, which must outlive it; the static one from GetSong does.
const std::string& PathOf(const Song& song, Format format) {
  return format == Format::kMp3 ? song.mp3 : format == Format::kFlac ? song.flac : song.wav;
}

// Decoder and cache are made anew in each iteration, so opening the file is part of the figure and
// no decoded audio carries over from the previous pass.
void BM_WholeAnalysis(benchmark::State& state, Format format) {
  const Song& song = GetSong();
  const std::string& path = PathOf(song, format);
  for (auto _ : state) {
    const auto decoder = corvane::audio::CreateDecoder(path);
    const auto cache = corvane::audio::SongAnalysis::MakeCache(path, *decoder);
    benchmark::DoNotOptimize(corvane::audio::SongAnalysis::Run(*decoder, *cache, {}));
  }
  SetRate(state);
}
BENCHMARK_CAPTURE(BM_WholeAnalysis, mp3, Format::kMp3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeAnalysis, flac, Format::kFlac)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeAnalysis, wav, Format::kWav)->Unit(benchmark::kMillisecond);

// Decoding into the cache alone.
void BM_DecodeIntoCache(benchmark::State& state, Format format) {
  const Song& song = GetSong();
  const std::string& path = PathOf(song, format);
  for (auto _ : state) {
    const auto decoder = corvane::audio::CreateDecoder(path);
    const auto cache = corvane::audio::SongAnalysis::MakeCache(path, *decoder);
    AudioBuffer buffer(2, kBlock);
    const std::uint64_t total = decoder->GetLengthInFrames();
    for (std::uint64_t start = 0; start < total; start += kBlock) {
      // The last view is cut to the frames that remain, so neither the read nor the write passes
      // the end. A song of exactly 13,230,000 frames would end with a block of 8112.
      const auto view =
          AudioBufferView::FrameRange(AudioBufferView(buffer), 0, std::min(kBlock, total - start));
      // Decoder and cache share this one view: the frames just read are written at the same
      // position before the next read replaces them.
      decoder->Read(static_cast<std::int64_t>(start), view);
      cache->GetAudioChunkCache().Write(start, view);
    }
  }
  SetRate(state);
}
BENCHMARK_CAPTURE(BM_DecodeIntoCache, mp3, Format::kMp3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeIntoCache, flac, Format::kFlac)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeIntoCache, wav, Format::kWav)->Unit(benchmark::kMillisecond);

// One analyser over the decoded audio in the job's blocks.
template <typename Feed>
void FeedBlocks(const Song& song, Feed&& feed) {
  const std::size_t total = song.channels[0].size();
  for (std::size_t start = 0; start < total; start += kBlock) {
    corvane::analysis::AnalysisBlock block;
    block.frames = static_cast<std::uint32_t>(std::min<std::size_t>(kBlock, total - start));
    block.channelCount = 2;
    block.channels[0] = song.channels[0].data() + start;
    block.channels[1] = song.channels[1].data() + start;
    feed(block);
  }
}

void BM_Overview(benchmark::State& state) {
  const Song& song = GetSong();
  for (auto _ : state) {
    // The analyser gathers results across blocks, so a new one per iteration keeps the passes
    // independent; its construction is timed too.
    corvane::analysis::BandEnergyAnalyser overview(512, kRate);
    FeedBlocks(song, [&](const auto& block) { overview.Process(block); });
    benchmark::DoNotOptimize(overview.GetBands());
  }
  SetRate(state);
}
BENCHMARK(BM_Overview)->Unit(benchmark::kMillisecond);

void BM_Beatgrid(benchmark::State& state) {
  const Song& song = GetSong();
  for (auto _ : state) {
    auto beatgrid = corvane::analysis::BeatgridAnalyser::Create(kRate, 70, 180);
    FeedBlocks(song, [&](const auto& block) { beatgrid->Process(block); });
    // Finish takes ownership of the analyser, which therefore can't be used for another pass. The
    // call sits inside the loop, so the finishing work counts towards this stage.
    benchmark::DoNotOptimize(corvane::analysis::BeatgridAnalyser::Finish(std::move(beatgrid)));
  }
  SetRate(state);
}
BENCHMARK(BM_Beatgrid)->Unit(benchmark::kMillisecond);

void BM_Key(benchmark::State& state) {
  const Song& song = GetSong();
  for (auto _ : state) {
    corvane::analysis::KeyAnalyser key(kRate);
    FeedBlocks(song, [&](const auto& block) { key.Process(block); });
    // The key is requested inside the timed loop, so whatever work is left for that call is
    // counted as well.
    benchmark::DoNotOptimize(key.GetKey());
  }
  SetRate(state);
}
BENCHMARK(BM_Key)->Unit(benchmark::kMillisecond);

void BM_Regions(benchmark::State& state) {
  const Song& song = GetSong();
  for (auto _ : state) {
    corvane::analysis::RegionAnalyser regions(kRate);
    FeedBlocks(song, [&](const auto& block) { regions.Process(block); });
    benchmark::DoNotOptimize(regions.GetRegions());
  }
  SetRate(state);
}
BENCHMARK(BM_Regions)->Unit(benchmark::kMillisecond);

}  // namespace
