/*
 * Drives a song through a chunk cache and several analysers in one loop, then gathers what they
 * found. Run sets up the analysers the request asks for, and a null pointer stands for one that
 * was not wanted. Each block is decoded either straight into a cache chunk or through a scratch
 * buffer, then cleaned, mixed to mono and passed on. Results are collected only after the last
 * block, so a stopped pass returns early with none. The tempo map follows the tag BPM if there is
 * a usable one, otherwise the detected beats.
 */
#include "corvane/audio/song_analysis/song_analysis.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "corvane/analysis/analysis_block.h"
#include "corvane/analysis/band_energy_analyser.h"
#include "corvane/analysis/beatgrid/beatgrid_analyser.h"
#include "corvane/analysis/beatgrid/beatgrid_analysis.h"
#include "corvane/analysis/key/key_analyser.h"
#include "corvane/audio/audio_buffer.h"
#include "corvane/log/log.h"

namespace corvane::audio {
namespace {

constexpr std::uint64_t kCacheChunkFrames = 8192;
constexpr std::uint64_t kChannels = 2;
// Decoders may refuse longer requests (the FLAC decoder takes at most 16384 frames), so a longer
// block is read in pieces of this many frames.
constexpr std::uint64_t kDecoderReadFrames = 8192;
constexpr double kTagBpmSpan = 12.5;
constexpr double kLowestBpm = 40.0;
constexpr double kHighestBpm = 185.0;

// BpmRange and Run share this test, so a tag that narrows the beat search is also the one that
// sets the tempo map.
bool HasTagBpm(double bpm) { return std::isfinite(bpm) && bpm > 0.0; }

// The block borrows the view's channel pointers and copies no samples, so it is valid only as long
// as the view's memory.
analysis::AnalysisBlock ToAnalysisBlock(const AudioBufferView& view) {
  analysis::AnalysisBlock block;
  block.frames = static_cast<std::uint32_t>(view.GetNumFrames());
  block.channelCount = static_cast<std::uint32_t>(view.GetNumChannels());
  for (std::uint32_t c = 0; c < block.channelCount; ++c) block.channels[c] = view.GetChannel(c);
  return block;
}

// The overview values into the cache's overview chunks from value 0 (what does not fit is dropped).
std::uint64_t WriteOverview(AudioCache& cache, const std::vector<float>& values) {
  if (values.empty()) return 0;
  AudioBuffer buffer(1, values.size());
  std::copy(values.begin(), values.end(), buffer.GetChannel(0));
  return cache.GetOverviewChunkCache().Write(0, AudioBufferView(buffer));
}

}  // namespace

std::unique_ptr<AudioCache> SongAnalysis::MakeCache(const std::string& name,
                                                    const AudioDecoder& decoder) {
  return std::make_unique<AudioCache>(name, decoder.GetSampleRate(), decoder.GetLengthInFrames(),
                                      decoder.GetBitRate(), kCacheChunkFrames);
}

std::pair<std::int32_t, std::int32_t> SongAnalysis::BpmRange(double tagBpm) {
  if (!HasTagBpm(tagBpm)) return {kDefaultMinimumBpm, kDefaultMaximumBpm};
  const auto end = [](double bpm) {
    // Clamped first, then truncated: a tag of 128 gives 115 and 140, a tag of 45 gives 40 and 57,
    // and a tag of 300 gives 185 twice.
    return static_cast<std::int32_t>(std::min(std::max(bpm, kLowestBpm), kHighestBpm));
  };
  return {end(tagBpm - kTagBpmSpan), end(tagBpm + kTagBpmSpan)};
}

std::unique_ptr<musical_theory::TempoMap> SongAnalysis::BuildTempoMap(
    const analysis::BeatgridResult& result) {
  const auto n = static_cast<std::int64_t>(result.beats.size());
  // The indices are checked against the beat count before they turn into iterators; last is
  // inclusive, hence the + 1 below.
  if (result.bpm != 0.0 && n >= 2 && result.first >= 0 && result.last >= result.first &&
      result.last < n) {
    const std::vector<double> beats(result.beats.begin() + result.first,
                                    result.beats.begin() + result.last + 1);
    // A null map falls through to the same log line and null result as too few beats.
    if (auto map = analysis::BeatgridAnalysis::BeatsToSimplifiedTempoMap(beats)) return map;
  }
  CORVANE_LOG(INFO, log::Application) << "Insufficient analysed data to create tempo map.";
  return nullptr;
}

std::unique_ptr<musical_theory::TempoMap> SongAnalysis::TagTempoMap(
    const analysis::BeatgridResult& result, double bpm) {
  double start = 0.0;
  if (result.first >= 0 && static_cast<std::size_t>(result.first) < result.beats.size()) {
    start = result.beats[static_cast<std::size_t>(result.first)];
  } else {
    CORVANE_LOG(WARNING, log::Audio)
        << "Could not detect downbeat, setting tempo marker at 0 position.";
  }
  return std::make_unique<musical_theory::TempoMap>(bpm, 0.25, musical_theory::DefaultTimeSignature,
                                                    start);
}

SongAnalysisResult SongAnalysis::Run(AudioDecoder& decoder, AudioCache& cache,
                                     const SongAnalysisRequest& request, const Progress& progress) {
  SongAnalysisResult result;
  const double rate = cache.GetSampleRate();
  // Converting a double outside the target's range is undefined, so NaN, infinite and non-positive
  // rates become 0 and large ones stop at 4e9, which still fits 32 bits.
  const auto wholeRate =
      static_cast<std::uint32_t>(std::isfinite(rate) && rate > 0.0 ? std::min(rate, 4e9) : 0.0);
  const bool tagBpm = HasTagBpm(request.tagBpm);
  const auto [minimumBpm, maximumBpm] = BpmRange(request.tagBpm);

  std::unique_ptr<analysis::BeatgridAnalyser> beatgrid;
  if (request.tempoMapWanted)
    beatgrid = analysis::BeatgridAnalyser::Create(wholeRate, minimumBpm, maximumBpm);
  std::unique_ptr<analysis::KeyAnalyser> key;
  if (request.keyWanted) key = std::make_unique<analysis::KeyAnalyser>(wholeRate);
  analysis::BandEnergyAnalyser overview(cache.GetOverviewLayout().columnFrames, rate);
  std::unique_ptr<analysis::RegionAnalyser> regions;
  if (request.regionsWanted) {
    regions = std::make_unique<analysis::RegionAnalyser>(wholeRate);
    // At the usual rates the overview's columns are the regions' frames: one analyser serves both.
    if (cache.GetOverviewLayout().columnFrames == analysis::RegionAnalyser::kFrameSize &&
        rate == static_cast<double>(wholeRate))
      regions->ShareBands(overview);
  }

  const std::uint64_t total = cache.GetLengthInFrames();
  // A block size of 0 would keep the loop below from advancing.
  const std::uint64_t blockFrames = std::max<std::uint64_t>(request.blockFrames, 1);
  // No longer than a non-empty song needs; with a total of 0 it holds one frame and the loop does
  // not run.
  AudioBuffer buffer(kChannels, std::min(blockFrames, std::max<std::uint64_t>(total, 1)));
  // Every analyser works on the same down-mix, made once a block.
  std::vector<float> mono(buffer.GetNumFrames());
  analysis::FullScaleBlock fullScale;
  ChunkCache& audio = cache.GetAudioChunkCache();
  const bool stereoCache = audio.GetNumChannels() == kChannels;
  const auto decode = [&decoder](std::uint64_t start, const AudioBufferView& view) {
    for (std::uint64_t read = 0; read < view.GetNumFrames(); read += kDecoderReadFrames) {
      // A view of 20000 frames is read as 8192, 8192 and 3616.
      const std::uint64_t frames = std::min(kDecoderReadFrames, view.GetNumFrames() - read);
      decoder.Read(static_cast<std::int64_t>(start + read),
                   AudioBufferView::FrameRange(view, read, frames));
    }
  };
  for (std::uint64_t start = 0; start < total; start += blockFrames) {
    const std::uint64_t count = std::min(blockFrames, total - start);
    // Declared outside the callback so that the analysers can read the chunk's samples after
    // WriteInPlace returns.
    AudioBufferView view;
    // A block that fills a chunk of its own is decoded straight into the cache.
    const bool inPlace = stereoCache && audio.WriteInPlace(start, count, [&](const auto& chunk) {
      decode(start, chunk);
      view = chunk;
    });
    if (!inPlace) {
      view = AudioBufferView::FrameRange(AudioBufferView(buffer), 0, count);
      view.Clear();  // what a failed read leaves is silence, not the previous block
      view.SetSilentMask(0);
      decode(start, view);
      audio.Write(start, view);
    }
    analysis::AnalysisBlock block = fullScale.Clean(ToAnalysisBlock(view));
    analysis::MixToMono(block, mono.data());
    block.mono = mono.data();
    // The overview runs before the region analyser, which may be using its bands for this same
    // block.
    overview.Process(block);
    if (beatgrid != nullptr) beatgrid->Process(block);
    if (key != nullptr) key->Process(block);
    if (regions != nullptr) regions->Process(block);
    // A stop here leaves the audio written so far in the cache, but the overview is not written.
    if (progress && !progress(static_cast<double>(start) / static_cast<double>(total)))
      return result;
  }

  // Integer division counts whole columns only: 10 values at 4 per column make 2.
  result.overviewColumns =
      WriteOverview(cache, overview.GetBands()) / cache.GetOverviewLayout().valuesPerColumn;
  if (request.tempoMapWanted) {
    // Finished before the map is built, since even a tag tempo map takes its start from the first
    // detected beat.
    result.beatgrid = analysis::BeatgridAnalyser::Finish(std::move(beatgrid));
    result.tempoMap =
        tagBpm ? TagTempoMap(result.beatgrid, request.tagBpm) : BuildTempoMap(result.beatgrid);
  }
  if (key != nullptr) result.key = key->GetKey();
  if (regions != nullptr) result.regions = regions->GetRegions();
  result.completed = true;
  return result;
}

}  // namespace corvane::audio
