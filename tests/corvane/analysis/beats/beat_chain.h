/*
 * Audio is mixed to mono and turned into 24 band values per spectrum, which feed two detection
 * functions and a per-frame power sum. Whenever the tempo function completes a batch, weighted
 * band sums go to the comb filter, the downbeat detector and the tempo tracker, whose scores,
 * indices and histogram pile up. Beats are placed only in Finish, since the tempo path is worked
 * out over the whole song. Call Process with the blocks in song order, then Finish once.
 */
#pragma once
// The beat step of the beatgrid analysis for songs of one section, put together from the onset
// features, the tempo tracker, the tempo path, beat placement and the downbeat detector, so that
// rendered songs can be checked end to end.

#include <cmath>
#include <vector>

#include "corvane/analysis/analysis_block.h"
#include "corvane/analysis/beatgrid/band_reduction_windows.h"
#include "corvane/analysis/beatgrid/beat_comb_filter.h"
#include "corvane/analysis/beatgrid/beat_picker.h"
#include "corvane/analysis/beatgrid/detection_function.h"
#include "corvane/analysis/beatgrid/downbeat_detector.h"
#include "corvane/analysis/beatgrid/tempo_path.h"
#include "corvane/analysis/beatgrid/tempo_tracker.h"
#include "corvane/analysis/spectral_frames.h"
#include "corvane/analysis/vector_functions.h"

namespace corvane::analysis::beats_test {

// Band weights of the four signals, bands 0 … 23.
inline std::vector<float> Weights(float b0, float b1, float b2, float b3to5, float b6to15,
                                  float b16to21, float b22to23) {
  std::vector<float> w{b0, b1, b2};
  // With the three single bands, the runs of 3, 10, 6 and 2 make 24 weights, the count WeightedSum
  // and Process index without checking.
  w.insert(w.end(), 3, b3to5);
  w.insert(w.end(), 10, b6to15);
  w.insert(w.end(), 6, b16to21);
  w.insert(w.end(), 2, b22to23);
  return w;
}

// One object serves one song: the scores, indices and histogram only grow and are not reset.
class BeatChain {
 public:
  // At 44100 Hz the hop is 512 and the order log2(512) + 1 = 10, a size of 1024. At 48000 Hz the
  // hop is cut to 557 and the order, 10.12, again to 10.
  explicit BeatChain(std::uint32_t sampleRate)
      : rate_(sampleRate),
        hop_(static_cast<std::uint32_t>(sampleRate / 86.1328125)),
        order_(static_cast<std::uint32_t>(std::log2(hop_) + 1)),
        params_(sampleRate, 70, 180),
        framer_(hop_, order_),
        windows_(static_cast<double>(1u << order_), sampleRate),
        tempo_({}, MakeTempoDetectionFilter()),
        beat_({}, MakeBeatDetectionFilter()),
        tracker_(params_),
        comb_(params_.detectionRate, 600, 1.5),
        downbeat_(static_cast<float>(sampleRate / static_cast<double>(hop_)),
                  2 * static_cast<float>(sampleRate / static_cast<double>(hop_))),
        histogram_(params_.maximumLag - params_.minimumLag + 1, 0.0f),
        mono_(44100),
        power_(windows_.bins()),
        values_(24) {}

  void Process(const AnalysisBlock& block) {
    for (std::uint32_t done = 0; done < block.frames;) {
      // mono_ holds 44100 samples, so a longer block is taken in pieces.
      const std::uint32_t count = std::min<std::uint32_t>(44100, block.frames - done);
      MixToMono(block.Sub(done, count), mono_.data());
      batch_.clear();
      for (const auto& spectrum : framer_.Process(mono_.data(), count)) {
        windows_.LogBandValues(*spectrum, power_.data(), values_.data());
        float power = 0.0f;
        for (std::size_t b = 0; b < 24; ++b) power += kPower[b] * values_[b];
        batch_.push_back(power);
        const bool complete = tempo_.Push(values_.data());
        // This writes back into values_, so the power sum and the tempo push must have read the
        // values before it.
        vector_max_scalar(values_.data(), values_.data(), 0.8f, 24);
        beat_.Push(values_.data());
        // Both functions get one push per spectrum, so the tempo function's completion also
        // decides when the beat outputs are read.
        if (complete) Combine(tempo_.outputs(), beat_.outputs());
      }
      downbeat_.AddPowerSignal(batch_.data(), batch_.size());
      done += count;
    }
  }

  // Beats in seconds, and the first and last beat of the music.
  struct Result {
    std::vector<double> beats;
    std::int32_t first = -1;
    std::int32_t last = -1;
  };

  Result Finish() {
    const auto& tempoOutputs = tempo_.Flush();
    const auto& beatOutputs = beat_.Flush();
    if (!tempoOutputs.empty() && !tempoOutputs[0].empty()) Combine(tempoOutputs, beatOutputs);
    // The tracker is flushed after the last Combine, which may still push onsets into it.
    Accumulate(tracker_.Flush());
    Result result;
    result.beats = PlaceBeats();
    if (!result.beats.empty()) {
      result.first = downbeat_.FindFirstBeat(result.beats);
      result.last = downbeat_.FindLastBeat(result.beats);
      // The unsigned comparison also catches a first beat of -1: it becomes 4294967295, no last
      // beat exceeds it, and the whole song is taken, from beat 0 to the final one.
      if (static_cast<std::uint32_t>(result.last) <= static_cast<std::uint32_t>(result.first)) {
        result.first = 0;
        result.last = static_cast<std::int32_t>(result.beats.size()) - 1;
      }
    }
    return result;
  }

 private:
  static std::vector<float> WeightedSum(const std::vector<float>& weights,
                                        const std::vector<std::vector<float>>& bands) {
    // Band 0 sets the length for all 24 bands, so they must be equally long and bands must not be
    // empty.
    const std::size_t n = bands[0].size();
    std::vector<float> sum(n);
    vector_scale(bands[0].data(), sum.data(), weights[0], n);
    for (std::size_t b = 1; b < 24; ++b)
      vector_multiply_add(bands[b].data(), sum.data(), sum.data(), weights[b], n);
    return sum;
  }

  void Combine(const std::vector<std::vector<float>>& tempo,
               const std::vector<std::vector<float>>& beat) {
    const std::vector<float> onset = WeightedSum(kBeat, beat);
    comb_.Append(onset.data(), onset.size());
    const std::vector<float> transient = WeightedSum(kTransient, beat);
    downbeat_.AddTransientSignal(transient.data(), transient.size());
    const std::vector<float> tempoOnset = WeightedSum(kTempo, tempo);
    Accumulate(tracker_.Push(tempoOnset.data(), tempoOnset.size()));
  }

  void Accumulate(const TempoTrackerResult& result) {
    // Scores and indices are appended together because PlaceBeats reads entry k of both as one
    // step.
    scores_.insert(scores_.end(), result.scores().begin(), result.scores().end());
    indices_.insert(indices_.end(), result.indices().begin(), result.indices().end());
    for (std::size_t k = 0; k < result.histogram().size(); ++k)
      histogram_[k] += result.histogram()[k];
  }

  std::vector<double> PlaceBeats() {
    const std::uint32_t minimumLag = params_.minimumLag;
    const auto peak = static_cast<std::uint32_t>(
        std::max_element(histogram_.begin(), histogram_.end()) - histogram_.begin());
    TempoPathTracker pathTracker(params_.maximumLag - minimumLag + 1, minimumLag, peak);
    for (std::size_t k = 0; k < scores_.size(); ++k) {
      pathTracker.Step(indices_[k].data(), scores_[k].data(), scores_[k].size());
    }
    std::vector<std::uint8_t> path = pathTracker.Finish();
    if (path.empty()) return {};
    TempoPathSmoother(minimumLag, params_.maximumLag).Smooth(path);
    const double r = params_.detectionRate;
    std::int64_t lag = minimumLag + path[0];
    // The first window ends at frame 0 and so starts before the song: a lag of 86 gives frames -85
    // to 0. Frame numbers are signed for this reason.
    std::int64_t start = 1 - lag;
    std::vector<float> phase(lag);
    comb_.Process(start, 0, static_cast<std::uint32_t>(lag), phase.data());
    BeatPicker picker(r);
    picker.Begin(phase.data(), phase.size(), start);
    std::int64_t q = lag / 2;
    const auto length = static_cast<std::int64_t>(path.size());
    std::int64_t current = 0;
    do {
      // Path entries are offsets from the minimum lag, looked up at the window's last frame;
      // beyond the path its final lag is held.
      current = minimumLag + (q < length ? path[q] : path.back());
      const std::int64_t next = q - current + 1;
      phase.resize(current);
      comb_.Process(next, q, static_cast<std::uint32_t>(current), phase.data());
      // The picker is told how far the window's start moved, which is not always half a period. If
      // the lag goes from 86 to 90 at q = 43, the start moves from -85 to -46, a step of 39.
      picker.Step(phase.data(), phase.size(), next - start);
      q += current / 2;
      // After the first pass, windows may end less than half a period beyond the path, so beats
      // near the end are still covered.
      start = next;
    } while (q < length + current / 2);
    std::vector<double> beats = picker.Finish();
    BeatFilter().Apply(beats);
    return beats;
  }

  const std::vector<float> kTempo = Weights(24, 5, 1, 1, 1, 1, 1);
  const std::vector<float> kBeat = Weights(8, 4, 4, 4, 1, 1, 1);
  const std::vector<float> kTransient = Weights(6, 5, 4, 0, 0, 0.5f, 0);
  const std::vector<float> kPower = Weights(3, 5, 4, 0, 0, 0.5f, 0);

  // Members are initialised in this order, and it matters: order_ is computed from hop_, framer_
  // and windows_ from order_, and power_ is sized by windows_.
  std::uint32_t rate_;
  std::uint32_t hop_;
  std::uint32_t order_;
  TempoTrackerParams params_;
  SpectralFrames framer_;
  BandReductionWindows windows_;
  DetectionFunction tempo_;
  DetectionFunction beat_;
  TempoTracker tracker_;
  BeatCombFilter comb_;
  DownbeatDetector downbeat_;
  std::vector<float> histogram_;
  std::vector<std::vector<float>> scores_;
  std::vector<std::vector<std::uint8_t>> indices_;
  std::vector<float> mono_;
  std::vector<float> power_;
  std::vector<float> values_;
  std::vector<float> batch_;
};

}  // namespace corvane::analysis::beats_test
