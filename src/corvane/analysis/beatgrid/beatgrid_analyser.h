#pragma once
// Finds the beats of a song while it is decoded, block by block: every spectral frame becomes 24
// log band energies, two onset signals are made from them, the tempo tracker scores the plausible
// beat periods per detection frame, and at the end (and after every 1080 s of analysed material,
// a section) a tempo path is chosen and beats are placed on it. The downbeat detector then finds
// where the music starts and ends on the beat list, and one BPM is derived from the intervals.
//
// One analyser per song, used by one thread: Create, Process every block in order, Finish once.

#include <cstdint>
#include <memory>
#include <vector>

#include "corvane/analysis/analysis_block.h"
#include "corvane/analysis/beatgrid/band_reduction_windows.h"
#include "corvane/analysis/beatgrid/beat_comb_filter.h"
#include "corvane/analysis/beatgrid/beatgrid_result.h"
#include "corvane/analysis/beatgrid/detection_function.h"
#include "corvane/analysis/beatgrid/downbeat_detector.h"
#include "corvane/analysis/beatgrid/tempo_tracker.h"
#include "corvane/analysis/spectral_frames.h"

namespace corvane::analysis {

// The tempo evidence of one section: the tracker's per-frame candidates and the lag histogram.
struct TempoEvidence {
  TempoEvidence(std::uint32_t minimumLag, std::uint32_t lagCount)
      : histogram(lagCount, 0.0f), minimumLag(minimumLag) {}

  std::vector<float> histogram;
  std::vector<std::vector<float>> scores;          // one list per analysed detection frame
  std::vector<std::vector<std::uint8_t>> indices;  // one list per analysed detection frame
  std::uint32_t minimumLag;
};

class BeatgridAnalyser {
 public:
  static constexpr double kFrameRate = 86.1328125;      // analysis frames per second (at 44.1 kHz)
  static constexpr float kSectionSeconds = 1080.0f;     // analysed material per section
  static constexpr std::uint32_t kChunkFrames = 44100;  // frames per ProcessFrames call
  static constexpr std::uint32_t kMinimumSampleRate = 3000;

  // Hop and FFT order of the analysis frames at a sample rate.
  static std::uint32_t HopOf(std::uint32_t sampleRate);
  static std::uint32_t FftOrderOf(std::uint32_t hop);

  // None (with a WARNING on "Analysis") for a sample rate below 3000 Hz or above the analysers'
  // maximum.
  static std::unique_ptr<BeatgridAnalyser> Create(std::uint32_t sampleRate, std::int32_t minimumBpm,
                                                  std::int32_t maximumBpm);
  // Places the beats of everything processed; the empty result without an analyser. The analyser
  // is consumed.
  static BeatgridResult Finish(std::unique_ptr<BeatgridAnalyser> analyser);

  BeatgridAnalyser(const BeatgridAnalyser&) = delete;
  BeatgridAnalyser& operator=(const BeatgridAnalyser&) = delete;
  ~BeatgridAnalyser();

  // Consumes the next block of the song.
  void Process(const AnalysisBlock& block);

  std::uint32_t hop() const { return hop_; }
  std::uint32_t fftSize() const { return framer_.frameSize(); }
  double frameRate() const { return frameRate_; }
  float detectionRate() const { return params_.detectionRate; }
  const TempoTrackerParams& params() const { return params_; }
  std::uint64_t analysedDetectionFrames() const { return analysedFrames_; }
  std::size_t sectionCount() const { return sections_.size(); }

  // Appends the beats of every section, in order, to the result's beats; a section's leading
  // beats less than 0.1 s after the beats so far are dropped at the joint.
  static void CollectBeats(const std::vector<std::vector<double>>& sections,
                           BeatgridResult& result);
  // bpm = 60 / the lower median of all beat intervals, when first and last mark at least two beats.
  static void EstimateBpm(BeatgridResult& result);

 private:
  BeatgridAnalyser(std::uint32_t sampleRate, std::int32_t minimumBpm, std::int32_t maximumBpm);

  void ProcessFrames(const AnalysisBlock& chunk);
  TempoTrackerResult CombineDetection(const std::vector<std::vector<float>>& tempoOutputs,
                                      const std::vector<std::vector<float>>& beatOutputs);
  void AccumulateTempoEvidence(const TempoTrackerResult& result);
  // Chooses the section's tempo path and places its beats (seconds on the song's axis).
  void PlaceBeats(std::vector<double>& beats);
  // Sum of weights[b] × bands[b] over the 24 band arrays, into combined_.
  const std::vector<float>& WeightedSum(const float* weights,
                                        const std::vector<std::vector<float>>& bands);
  TempoEvidence MakeEvidence() const;
  float SectionSeconds() const;

  std::int32_t minimumBpm_;
  std::int32_t maximumBpm_;
  std::uint32_t sampleRate_;
  std::uint32_t hop_;
  double frameRate_;
  TempoTrackerParams params_;
  std::uint64_t analysedFrames_ = 0;
  float sectionStart_ = 0.0f;
  std::vector<float> mono_;
  std::vector<float> power_;
  std::vector<float> values_;
  std::vector<float> powerBatch_;
  std::vector<float> combined_;
  std::vector<std::vector<double>> sections_;
  SpectralFrames framer_;
  BandReductionWindows windows_;
  DetectionFunction tempoDetection_;
  DetectionFunction beatDetection_;
  std::unique_ptr<TempoTracker> tracker_;
  TempoEvidence evidence_;
  std::unique_ptr<BeatCombFilter> comb_;
  DownbeatDetector downbeat_;
};

}  // namespace corvane::analysis
