/*
 * Turns a song's audio into beat times, a tempo and the first and last beat of the grid. Each
 * chunk becomes spectra and log band values, which feed two detection functions; their weighted
 * sums go to the tempo tracker, the comb filter and the downbeat detector. The tracker's results
 * pile up as evidence until a section is long enough, when PlaceBeats finds a tempo path through
 * them and sets beats along it. The tracker, evidence and comb start afresh with each section,
 * while the framer, detection functions and downbeat detector run through the whole song. Finish
 * drains what is still held and joins the sections.
 */
#include "corvane/analysis/beatgrid/beatgrid_analyser.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "corvane/analysis/beatgrid/beat_picker.h"
#include "corvane/analysis/beatgrid/tempo_path.h"
#include "corvane/analysis/vector_functions.h"
#include "corvane/log/log.h"

namespace corvane::analysis {
namespace {

constexpr std::size_t kBands = BandReductionWindows::kBands;
using BandWeights = std::array<float, kBands>;

// Weights of bands 0, 1, 2, 3–5, 6–15, 16–21 and 22–23.
constexpr BandWeights MakeWeights(float b0, float b1, float b2, float b3to5, float b6to15,
                                  float b16to21, float b22to23) {
  BandWeights w{};
  w[0] = b0;
  w[1] = b1;
  w[2] = b2;
  // The band limits are written out for 24 bands, so they have to change together with
  // BandReductionWindows::kBands.
  for (std::size_t b = 3; b < 6; ++b) w[b] = b3to5;
  for (std::size_t b = 6; b < 16; ++b) w[b] = b6to15;
  for (std::size_t b = 16; b < 22; ++b) w[b] = b16to21;
  for (std::size_t b = 22; b < 24; ++b) w[b] = b22to23;
  return w;
}

constexpr BandWeights kTempoOnsetWeights = MakeWeights(24, 5, 1, 1, 1, 1, 1);
constexpr BandWeights kBeatOnsetWeights = MakeWeights(8, 4, 4, 4, 1, 1, 1);
constexpr BandWeights kTransientWeights = MakeWeights(6, 5, 4, 0, 0, 0.5f, 0);
constexpr BandWeights kPowerWeights = MakeWeights(3, 5, 4, 0, 0, 0.5f, 0);

constexpr DetectionFunctionParams kDetectionParams{2, 3460, 24};
// Only sets the room reserved for the comb's history, which grows beyond it in a longer section.
constexpr double kCombSpanSeconds = 600.0;
// The comb's gain per period is 0.5^(period / 1.5 s): at a period of 0.5 s it is about 0.79, and
// three periods halve an old value.
constexpr double kCombHalfLifeSeconds = 1.5;
// Beats closer than this to the previous section's last beat are the same beats again.
constexpr double kJointDistance = 0.1;

TempoTrackerParams MakeParams(std::uint32_t sampleRate, std::int32_t minimumBpm,
                              std::int32_t maximumBpm) {
  // A negative limit is raised to 0 before the cast, which would otherwise wrap −1 to 4294967295.
  return TempoTrackerParams(sampleRate, static_cast<std::uint32_t>(std::max(minimumBpm, 0)),
                            static_cast<std::uint32_t>(std::max(maximumBpm, 0)));
}

std::uint32_t LagCount(const TempoTrackerParams& p) {
  // Both ends count, so lags 30 to 90 give 61. The comparison keeps the unsigned subtraction from
  // wrapping when the limits are reversed.
  return p.maximumLag >= p.minimumLag ? p.maximumLag - p.minimumLag + 1 : 0;
}

}  // namespace

std::uint32_t BeatgridAnalyser::HopOf(std::uint32_t sampleRate) {
  // The fraction is dropped, so the true frame rate can lie a little above kFrameRate; the
  // constructor works it out again from the whole hop.
  return static_cast<std::uint32_t>(sampleRate / kFrameRate);
}

std::uint32_t BeatgridAnalyser::FftOrderOf(std::uint32_t hop) {
  // Gives the largest power of two not above twice the hop: a hop of 441 gives log2 ≈ 8.78, plus 1
  // and truncated 9, so 512; a hop of 512 gives order 10, so 1024.
  return static_cast<std::uint32_t>(std::log2(static_cast<double>(hop)) + 1);
}

std::unique_ptr<BeatgridAnalyser> BeatgridAnalyser::Create(std::uint32_t sampleRate,
                                                           std::int32_t minimumBpm,
                                                           std::int32_t maximumBpm) {
  if (sampleRate < kMinimumSampleRate) {
    CORVANE_LOG(WARNING, log::Analysis)
        << "Skipping beatgrid analysis as the sample rate is too low (" << sampleRate << ").";
    return nullptr;
  }
  if (!IsSupportedSampleRate(sampleRate, "Beatgrid analysis")) return nullptr;
  return std::unique_ptr<BeatgridAnalyser>(
      new BeatgridAnalyser(sampleRate, minimumBpm, maximumBpm));
}

// Members are initialised in the order the class declares them, and several read earlier ones:
// framer_ needs hop_, windows_ needs framer_, and tracker_, evidence_ and comb_ need params_.
// Reordering the declarations would let them read values not yet set.
BeatgridAnalyser::BeatgridAnalyser(std::uint32_t sampleRate, std::int32_t minimumBpm,
                                   std::int32_t maximumBpm)
    : minimumBpm_(minimumBpm),
      maximumBpm_(maximumBpm),
      sampleRate_(sampleRate),
      hop_(HopOf(sampleRate)),
      frameRate_(sampleRate / static_cast<double>(hop_)),
      params_(MakeParams(sampleRate, minimumBpm, maximumBpm)),
      mono_(kChunkFrames),
      values_(kBands),
      framer_(hop_, FftOrderOf(hop_)),
      windows_(static_cast<double>(framer_.frameSize()), sampleRate),
      tempoDetection_(kDetectionParams, MakeTempoDetectionFilter()),
      beatDetection_(kDetectionParams, MakeBeatDetectionFilter()),
      tracker_(std::make_unique<TempoTracker>(params_)),
      evidence_(MakeEvidence()),
      comb_(std::make_unique<BeatCombFilter>(params_.detectionRate, kCombSpanSeconds,
                                             kCombHalfLifeSeconds)),
      downbeat_(static_cast<float>(frameRate_), static_cast<float>(2 * frameRate_)) {
  power_.resize(windows_.bins());
  // A chunk completes at most one frame per hop, plus the frames the framer still held.
  powerBatch_.reserve(kChunkFrames / std::max<std::uint32_t>(hop_, 1) + 2);
}

BeatgridAnalyser::~BeatgridAnalyser() = default;

TempoEvidence BeatgridAnalyser::MakeEvidence() const {
  return TempoEvidence(params_.minimumLag, LagCount(params_));
}

float BeatgridAnalyser::SectionSeconds() const {
  // Time is counted in frames the tracker has given results for, not in audio taken in, so it
  // stands still while the detection stages are still gathering values.
  return static_cast<float>(analysedFrames_) / params_.detectionRate - sectionStart_;
}

void BeatgridAnalyser::Process(const AnalysisBlock& block) {
  std::uint32_t remaining = block.frames;
  std::uint32_t offset = 0;
  while (remaining > 0) {
    // The test comes before each chunk, so a section ends within a chunk of its 1080 s mark.
    while (SectionSeconds() < kSectionSeconds && remaining > 0) {
      const std::uint32_t count = std::min(remaining, kChunkFrames);
      ProcessFrames(block.Sub(offset, count));
      remaining -= count;
      offset += count;
    }
    // A section that fills up with the block's last chunk stays open; the next call or Finish
    // closes it.
    if (remaining == 0) return;

    // The tracker is drained first so that its held results still belong to this section.
    // PlaceBeats must then run before the evidence, the comb and sectionStart_ are replaced, since
    // it reads all three.
    AccumulateTempoEvidence(tracker_->Flush());
    sections_.emplace_back();
    PlaceBeats(sections_.back());
    // The detection functions and the downbeat detector go on: the next section's tracker takes
    // the detection values that follow those its predecessor took.
    params_ = MakeParams(sampleRate_, minimumBpm_, maximumBpm_);
    tracker_ = std::make_unique<TempoTracker>(params_);
    evidence_ = MakeEvidence();
    comb_ = std::make_unique<BeatCombFilter>(params_.detectionRate, kCombSpanSeconds,
                                             kCombHalfLifeSeconds);
    // Read after the flush above has raised analysedFrames_, so the new section begins where the
    // old one's evidence ends.
    sectionStart_ = static_cast<float>(analysedFrames_) / params_.detectionRate;
  }
}

void BeatgridAnalyser::ProcessFrames(const AnalysisBlock& chunk) {
  const auto& spectra = framer_.Process(DownMix(chunk, mono_.data()), chunk.frames);
  powerBatch_.clear();
  for (const auto& spectrum : spectra) {
    windows_.LogBandValues(*spectrum, power_.data(), values_.data());
    float power = 0.0f;
    // The power sum and the tempo detection take the values as they are, so both must come before
    // vector_max_scalar overwrites values_ for the beat detection.
    for (std::size_t b = 0; b < kBands; ++b) power += kPowerWeights[b] * values_[b];
    powerBatch_.push_back(power);
    const bool complete = tempoDetection_.Push(values_.data());
    vector_max_scalar(values_.data(), values_.data(), 0.8f, kBands);
    beatDetection_.Push(values_.data());
    // One flag serves both functions, which relies on their sharing kDetectionParams and getting
    // one push per spectrum each.
    if (complete)
      AccumulateTempoEvidence(
          CombineDetection(tempoDetection_.outputs(), beatDetection_.outputs()));
  }
  downbeat_.AddPowerSignal(powerBatch_.data(), powerBatch_.size());
}

// The result lives in combined_ and lasts only until the next call. Every band must hold at least
// as many values as band 0, whose length sets n.
const std::vector<float>& BeatgridAnalyser::WeightedSum(
    const float* weights, const std::vector<std::vector<float>>& bands) {
  const std::size_t n = bands[0].size();
  combined_.resize(n);
  vector_scale(bands[0].data(), combined_.data(), weights[0], n);
  for (std::size_t b = 1; b < kBands; ++b) {
    vector_multiply_add(bands[b].data(), combined_.data(), combined_.data(), weights[b], n);
  }
  return combined_;
}

// The three references below all name the same buffer, so each sum has to be handed on before the
// next is made.
TempoTrackerResult BeatgridAnalyser::CombineDetection(
    const std::vector<std::vector<float>>& tempoOutputs,
    const std::vector<std::vector<float>>& beatOutputs) {
  const auto& onset = WeightedSum(kBeatOnsetWeights.data(), beatOutputs);
  comb_->Append(onset.data(), onset.size());
  const auto& transient = WeightedSum(kTransientWeights.data(), beatOutputs);
  downbeat_.AddTransientSignal(transient.data(), transient.size());
  const auto& tempoOnset = WeightedSum(kTempoOnsetWeights.data(), tempoOutputs);
  return tracker_->Push(tempoOnset.data(), tempoOnset.size());
}

void BeatgridAnalyser::AccumulateTempoEvidence(const TempoTrackerResult& result) {
  evidence_.scores.insert(evidence_.scores.end(), result.scores().begin(), result.scores().end());
  evidence_.indices.insert(evidence_.indices.end(), result.indices().begin(),
                           result.indices().end());
  const std::size_t lags = std::min(evidence_.histogram.size(), result.histogram().size());
  for (std::size_t k = 0; k < lags; ++k) evidence_.histogram[k] += result.histogram()[k];
  // One score list stands for one detection frame, which makes this the clock for SectionSeconds
  // and the section starts.
  analysedFrames_ += result.scores().size();
}

void BeatgridAnalyser::PlaceBeats(std::vector<double>& beats) {
  const TempoTrackerParams p = MakeParams(sampleRate_, minimumBpm_, maximumBpm_);
  const double rate = p.detectionRate;
  const std::uint32_t lagCount = LagCount(p);
  // Leaves the section without beats when no lag lies within the tempo limits.
  if (lagCount == 0 || evidence_.histogram.size() != lagCount) return;
  // Without a single tempo candidate (silence) the path would only be the prior's, and beats
  // placed on it would mark nothing.
  const bool anyEvidence = std::any_of(evidence_.scores.begin(), evidence_.scores.end(),
                                       [](const std::vector<float>& s) { return !s.empty(); });
  if (!anyEvidence) return;

  const auto& histogram = evidence_.histogram;
  // An offset from the minimum lag, not a lag; the path's entries are such offsets too and get
  // p.minimumLag added before use.
  const auto peak = static_cast<std::uint32_t>(
      std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
  TempoPathTracker pathTracker(lagCount, p.minimumLag, peak);
  for (std::size_t k = 0; k < evidence_.scores.size(); ++k) {
    pathTracker.Step(evidence_.indices[k].data(), evidence_.scores[k].data(),
                     evidence_.scores[k].size());
  }
  std::vector<std::uint8_t> path = pathTracker.Finish();
  if (path.empty()) return;
  TempoPathSmoother(p.minimumLag, p.maximumLag).Smooth(path);

  // One window of one beat period after the other, each half a period on from the last.
  const auto length = static_cast<std::int64_t>(path.size());
  const std::int64_t firstLag = p.minimumLag + path[0];
  // The first window ends at frame 0: a lag of 100 covers frames −99 to 0, so a beat just before
  // the section's start can be found.
  std::int64_t start = 1 - firstLag;
  std::vector<float> phase(static_cast<std::size_t>(firstLag));
  comb_->Process(start, 0, static_cast<std::uint32_t>(firstLag), phase.data());
  BeatPicker picker(rate);
  picker.Begin(phase.data(), phase.size(), start);
  // From here on q is the last frame of the next window. With a steady lag of 100 the windows are
  // −49 to 50, then 1 to 100, each shifted by 50 from the one before.
  std::int64_t q = firstLag / 2;
  std::int64_t lag = 0;
  do {
    // Windows ending past the path keep its last lag.
    lag = p.minimumLag + (q < length ? path[static_cast<std::size_t>(q)] : path.back());
    const std::int64_t next = q - lag + 1;
    phase.resize(static_cast<std::size_t>(lag));
    comb_->Process(next, q, static_cast<std::uint32_t>(lag), phase.data());
    picker.Step(phase.data(), phase.size(), next - start);
    // Lags must be at least 2 for q to move on and the loop to end.
    q += lag / 2;
    start = next;
  } while (q < length + lag / 2);

  beats = picker.Finish();
  // Filtered while times still count from the section's start, because the filter's lower limit of
  // −0.1 s is meant relative to it.
  BeatFilter().Apply(beats);
  const double offset = sectionStart_;
  for (double& beat : beats) beat += offset;
}

void BeatgridAnalyser::CollectBeats(const std::vector<std::vector<double>>& sections,
                                    BeatgridResult& result) {
  for (const auto& section : sections) {
    auto from = section.begin();
    if (!result.beats.empty()) {
      // If the last beat so far is at 1080.02 s, one at 1080.05 s is skipped and one at 1080.55 s
      // is kept. Only beats at the front of a section are tested.
      const double earliest = result.beats.back() + kJointDistance;
      while (from != section.end() && *from < earliest) ++from;
    }
    result.beats.insert(result.beats.end(), from, section.end());
  }
}

void BeatgridAnalyser::EstimateBpm(BeatgridResult& result) {
  if (result.beats.size() < 2 || result.first == -1 || result.last == -1) return;
  if (static_cast<std::uint32_t>(result.last) <= static_cast<std::uint32_t>(result.first)) return;
  std::vector<double> intervals(result.beats.size() - 1);
  for (std::size_t i = 0; i + 1 < result.beats.size(); ++i)
    intervals[i] = result.beats[i + 1] - result.beats[i];
  std::sort(intervals.begin(), intervals.end());
  // The lower median, which a few missed beats hardly move: intervals of 0.5, 0.5, 0.5 and 1.1 s
  // give index 1, so 0.5 s and 120 BPM.
  const double interval = intervals[(intervals.size() - 1) / 2];
  result.bpm = interval > 0.0 ? 60.0 / interval : 0.0;
}

// Takes the analyser over, so it is destroyed on return. A null one, as Create gives for a refused
// sample rate, yields an empty result.
BeatgridResult BeatgridAnalyser::Finish(std::unique_ptr<BeatgridAnalyser> analyser) {
  BeatgridResult result;
  if (analyser == nullptr) return result;
  BeatgridAnalyser& a = *analyser;
  const auto& tempoOutputs = a.tempoDetection_.Flush();
  const auto& beatOutputs = a.beatDetection_.Flush();
  // The last detection values must reach the tracker before its own flush below. Without outputs
  // there is no band 0 for WeightedSum to take its length from.
  if (!tempoOutputs.empty() && !tempoOutputs[0].empty()) {
    a.AccumulateTempoEvidence(a.CombineDetection(tempoOutputs, beatOutputs));
  }
  a.AccumulateTempoEvidence(a.tracker_->Flush());
  a.sections_.emplace_back();
  a.PlaceBeats(a.sections_.back());

  CollectBeats(a.sections_, result);
  if (!result.beats.empty()) {
    result.first = a.downbeat_.FindFirstBeat(result.beats);
    result.last = a.downbeat_.FindLastBeat(result.beats);
    // Compared as unsigned, so a first beat of −1 becomes the largest value and the grid falls
    // back to all the beats, as it does when the two are equal or reversed.
    if (static_cast<std::uint32_t>(result.last) <= static_cast<std::uint32_t>(result.first)) {
      result.first = 0;
      result.last = static_cast<std::int32_t>(result.beats.size()) - 1;
    }
  }
  // Comes last because it gives no tempo unless first and last form a valid range.
  EstimateBpm(result);
  return result;
}

}  // namespace corvane::analysis
