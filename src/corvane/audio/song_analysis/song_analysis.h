#pragma once
// The analysis of a loaded song in one decoding pass: the decoder is read block by block from
// frame 0 into the audio cache's chunks, and each block goes, in this order, to the overview
// band-energy analyser, the beatgrid analyser, the key analyser and the region analyser. At the
// end the overview is written into the cache, the beats become a tempo map, and the key and
// regions are taken. Runs on one worker thread; the caller owns the decoder and the cache.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvane/analysis/beatgrid/beatgrid_result.h"
#include "corvane/analysis/region_analyser.h"
#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/decoder/audio_decoder.h"
#include "corvane/musical_theory/key.h"
#include "corvane/musical_theory/tempo_map.h"

namespace corvane::audio {

struct SongAnalysisRequest {
  static constexpr std::uint64_t kBlockFrames = 8192;

  std::uint64_t blockFrames = kBlockFrames;
  // The track's BPM from its metadata; 0 (or anything not positive) for none. It narrows the beat
  // search and gives a constant tempo map.
  double tagBpm = 0.0;
  bool tempoMapWanted = true;
  bool keyWanted = true;
  bool regionsWanted = true;
};

struct SongAnalysisResult {
  bool completed = false;  // false when the progress callback stopped the pass: no results then
  analysis::BeatgridResult beatgrid;
  std::unique_ptr<musical_theory::TempoMap> tempoMap;  // none when too little was found
  musical_theory::Key key = musical_theory::Key::INVALID;
  std::vector<analysis::SampleAnalysis::Region> regions;
  std::uint64_t overviewColumns = 0;  // columns written into the cache's overview
};

class SongAnalysis {
 public:
  static constexpr std::int32_t kDefaultMinimumBpm = 70;
  static constexpr std::int32_t kDefaultMaximumBpm = 180;

  // Told after every block with the block's first frame ÷ the total (below 1); returning false
  // stops the pass after that block.
  using Progress = std::function<bool(double fraction)>;

  // A cache for the decoder's audio: named after the path, the decoder's rate, length and bit
  // rate, chunks of 8192 frames.
  static std::unique_ptr<AudioCache> MakeCache(const std::string& name,
                                               const AudioDecoder& decoder);

  static SongAnalysisResult Run(AudioDecoder& decoder, AudioCache& cache,
                                const SongAnalysisRequest& request, const Progress& progress = {});

  // The beat search's tempo range: 70 … 180, or for a tag BPM that BPM ∓ 12.5 with each end kept
  // within 40 … 185 and truncated.
  static std::pair<std::int32_t, std::int32_t> BpmRange(double tagBpm);
  // The simplified tempo map over the first … last detected beat; none (with an INFO line on
  // "Application") without a BPM or two beats.
  static std::unique_ptr<musical_theory::TempoMap> BuildTempoMap(
      const analysis::BeatgridResult& result);
  // A constant map at the tag BPM from the first detected beat (from 0, with a WARNING on "Audio",
  // when there is none).
  static std::unique_ptr<musical_theory::TempoMap> TagTempoMap(
      const analysis::BeatgridResult& result, double bpm);
};

}  // namespace corvane::audio
