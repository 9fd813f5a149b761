/*
 * Feeds audio of any block length through the onset stages and gathers the tempo candidates in two
 * public lists. Process is called for each block in song order, then Finish once, which drains the
 * samples the detection functions and the tracker still hold. The stages carry state from one call
 * to the next, so each song needs its own object. The beat detection function is run like the
 * tempo one, but its output is not read.
 */
#pragma once
// The onset path of the beat analysis, put together for tests and benchmarks: audio → spectra →
// log band values → tempo and beat detection functions → tempo onset signal → tempo tracker.

#include <vector>

#include "corvane/analysis/analysis_block.h"
#include "corvane/analysis/beatgrid/band_reduction_windows.h"
#include "corvane/analysis/beatgrid/detection_function.h"
#include "corvane/analysis/beatgrid/tempo_tracker.h"
#include "corvane/analysis/spectral_frames.h"
#include "corvane/analysis/vector_functions.h"

namespace corvane::analysis::onset_test {

class OnsetChain {
 public:
  // The hop gives about 86.13 spectra per second, and the FFT size is the power of two above the
  // hop: 44100 Hz gives hop 512, order 10 and 1024 points; 48000 Hz gives hop 557 and again order
  // 10.
  explicit OnsetChain(std::uint32_t sampleRate)
      : hop_(static_cast<std::uint32_t>(sampleRate / 86.1328125)),
        order_(static_cast<std::uint32_t>(std::log2(hop_) + 1)),
        framer_(hop_, order_),
        windows_(static_cast<double>(1u << order_), sampleRate),
        tempo_({}, MakeTempoDetectionFilter()),
        beat_({}, MakeBeatDetectionFilter()),
        tracker_(TempoTrackerParams(sampleRate, 70, 180)),
        mono_(44100),
        power_(windows_.bins()),
        values_(24),
        onset_(8000) {}

  void Process(const AnalysisBlock& block) {
    for (std::uint32_t done = 0; done < block.frames;) {
      // mono_ holds 44100 samples, so longer blocks are mixed in pieces: 100000 frames go through
      // as 44100, 44100 and 11800.
      const std::uint32_t count = std::min<std::uint32_t>(44100, block.frames - done);
      MixToMono(block.Sub(done, count), mono_.data());
      for (const auto& spectrum : framer_.Process(mono_.data(), count)) {
        windows_.LogBandValues(*spectrum, power_.data(), values_.data());
        const bool complete = tempo_.Push(values_.data());
        // This overwrites values_ in place, so it must come after the tempo push, which takes the
        // values without the 0.8 limit.
        vector_max_scalar(values_.data(), values_.data(), 0.8f, 24);
        beat_.Push(values_.data());
        if (complete) Track(tempo_.outputs(), false);
      }
      done += count;
    }
  }

  void Finish() {
    Track(tempo_.Flush(), true);
    beat_.Flush();
  }

  // Every analysed frame's candidates, in order.
  std::vector<std::vector<std::uint8_t>> indices;
  // Parallel to indices: scores[f][j] belongs to indices[f][j].
  std::vector<std::vector<float>> scores;

 private:
  void Track(const std::vector<std::vector<float>>& bands, bool last) {
    const std::size_t n = bands[0].size();
    if (n > 0) {
      // The buffer only grows; a block of 6848 samples fits the initial 8000.
      onset_.resize(std::max(onset_.size(), n));
      // Band 0 has to come first, because it overwrites the previous batch while the other bands
      // add to it.
      vector_scale(bands[0].data(), onset_.data(), 24.0f, n);
      vector_multiply_add(bands[1].data(), onset_.data(), onset_.data(), 5.0f, n);
      for (std::size_t b = 2; b < 24; ++b)
        vector_add(bands[b].data(), onset_.data(), onset_.data(), n);
      Collect(tracker_.Push(onset_.data(), n));
    }
    // Runs even when the last batch is empty, since the tracker may still hold frames from earlier
    // ones.
    if (last) Collect(tracker_.Flush());
  }

  void Collect(const TempoTrackerResult& result) {
    indices.insert(indices.end(), result.indices().begin(), result.indices().end());
    scores.insert(scores.end(), result.scores().begin(), result.scores().end());
  }

  // Members are initialised in this order: order_ needs hop_, the framer and windows need both,
  // and power_ takes its size from windows_.
  std::uint32_t hop_;
  std::uint32_t order_;
  SpectralFrames framer_;
  BandReductionWindows windows_;
  DetectionFunction tempo_;
  DetectionFunction beat_;
  TempoTracker tracker_;
  std::vector<float> mono_;
  std::vector<float> power_;
  std::vector<float> values_;
  std::vector<float> onset_;
};

}  // namespace corvane::analysis::onset_test
