#pragma once
// Tempo evidence from the onset detection signal: a bank of comb resonators, one per beat period
// (lag, in detection frames), run forwards and then backwards over the signal; per frame, each
// lag's energy over two of its periods relative to the signal's power gives a score. Per frame the
// tracker keeps up to 16 candidate lags with their scores, and per analysed block a histogram of
// log scores over the lags. It works in blocks of a minute of detection frames held in a ring,
// allocated at construction.

#include <cstdint>
#include <vector>

namespace corvane::analysis {

struct TempoTrackerParams {
  // Lags and detection rate for a song at sampleRate and a BPM range.
  TempoTrackerParams(std::uint32_t sampleRate, std::uint32_t minimumBpm, std::uint32_t maximumBpm);

  std::uint32_t minimumLag = 0;
  std::uint32_t maximumLag = 0;
  float detectionRate = 0.0f;  // detection values per second: sample rate / (hop / 2)
  float halfLife = 1.5f;       // seconds
  float blockLength = 60.0f;   // seconds
  std::uint32_t candidatesPerFrame = 16;
  float beatCombSpan = 600.0f;  // seconds
  float relativeCandidateThreshold = 0.25f;
  float minimumRise = 0.005f;
};

// What one Push or Flush analysed: per frame the candidate scores and lag indices (index k means
// lag minimumLag + k), and the lag histogram of the call. Refers to the tracker's lists, valid
// until its next call.
class TempoTrackerResult {
 public:
  TempoTrackerResult(const std::vector<std::vector<float>>& scores,
                     const std::vector<std::vector<std::uint8_t>>& indices,
                     const std::vector<float>& histogram, std::uint32_t minimumLag)
      : scores_(&scores), indices_(&indices), histogram_(&histogram), minimumLag_(minimumLag) {}

  const std::vector<std::vector<float>>& scores() const { return *scores_; }
  const std::vector<std::vector<std::uint8_t>>& indices() const { return *indices_; }
  const std::vector<float>& histogram() const { return *histogram_; }
  std::uint32_t minimumLag() const { return minimumLag_; }

 private:
  const std::vector<std::vector<float>>* scores_;
  const std::vector<std::vector<std::uint8_t>>* indices_;
  const std::vector<float>* histogram_;
  std::uint32_t minimumLag_;
};

class TempoTracker {
 public:
  explicit TempoTracker(const TempoTrackerParams& params);

  // Feeds detection values; when a block becomes complete it is analysed and the result holds its
  // frames, else empty lists. A call must not carry more values than one block holds.
  TempoTrackerResult Push(const float* values, std::size_t count);
  // Analyses every frame fed but not yet analysed, followed by silence. Called once, last.
  TempoTrackerResult Flush();

  // The candidates of one frame from its N = maximum lag − minimum lag + 1 scores.
  void PickCandidates(const float* scores, std::vector<float>& candidateScores,
                      std::vector<std::uint8_t>& candidateIndices) const;

  std::uint32_t lowestLag() const { return lowestLag_; }
  std::uint32_t resonatorCount() const { return resonatorCount_; }
  float halfLifeFrames() const { return halfLifeFrames_; }
  std::uint32_t warmUpFrames() const { return warmUpFrames_; }
  std::uint32_t blockCapacity() const { return blockCapacity_; }
  std::uint32_t ringSize() const { return ringSize_; }
  std::uint32_t listLength() const { return listLength_; }
  const std::vector<float>& noiseFloors() const { return noiseFloor_; }

 private:
  void Feed(const float* values, std::size_t count);
  void FeedZeros(std::size_t count);
  void BackwardPass(std::uint32_t frames, std::uint32_t bound);
  void Analyse(std::uint32_t start, std::uint32_t end, std::vector<std::vector<float>>& scores,
               std::vector<std::vector<std::uint8_t>>& indices);
  float NoiseFloor(std::uint32_t lag) const;
  // The ring row of a frame counted from any row: rows within one ring length of the ring, which is
  // every call, without a division.
  std::uint32_t Row(std::int64_t row) const {
    const std::int64_t size = ringSize_;
    if (row >= size) {
      row -= size;
      if (row >= size) row %= size;
    } else if (row < 0) {
      row += size;
      if (row < 0) {
        row %= size;
        if (row < 0) row += size;
      }
    }
    return static_cast<std::uint32_t>(row);
  }
  // Resonator i's output at a ring row. Each resonator keeps its rows side by side: a frame's rows
  // of all resonators lie in as many cache lines, which the next frames use again, and a pass
  // resonator by resonator walks through memory in order.
  float& At(std::uint32_t row, std::uint32_t i) { return ring_[std::size_t{i} * ringSize_ + row]; }

  std::uint32_t minimumLag_;
  std::uint32_t maximumLag_;
  float detectionRate_;
  float halfLifeFrames_;
  float relativeThreshold_;
  float minimumRise_;
  std::uint32_t candidatesPerFrame_;
  std::uint32_t lowestLag_;
  std::uint32_t resonatorCount_;
  std::uint32_t lagCount_;
  std::uint32_t warmUpFrames_;
  std::uint32_t blockCapacity_;
  std::uint32_t ringSize_;
  std::uint32_t listLength_;
  float alpha_;
  std::vector<std::uint32_t> lag_;
  std::vector<float> feedback_;
  std::vector<float> inputGain_;
  std::vector<float> noiseFloor_;
  std::vector<float> windowNorm_;
  std::vector<float> floorScale_;
  std::uint32_t framesInBlock_ = 0;
  std::uint32_t lowerBoundOffset_;
  std::uint32_t write_;
  std::vector<float> ring_;
  std::vector<float> power_;
  std::vector<std::vector<float>> scoreList_;
  std::vector<std::vector<std::uint8_t>> indexList_;
  std::vector<float> histogram_;
  std::vector<float> windowEnergy_;
  std::vector<float> scores_;
  std::vector<float> weighted_;
  mutable std::vector<float> rise_;  // work vector of PickCandidates
  // What a call that analysed nothing refers to.
  std::vector<std::vector<float>> noScores_;
  std::vector<std::vector<std::uint8_t>> noIndices_;
  std::vector<float> noHistogram_;
};

}  // namespace corvane::analysis
