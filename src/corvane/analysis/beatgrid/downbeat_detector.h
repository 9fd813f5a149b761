#pragma once
// Where the music of a song begins and ends on its beat list: the power signal (one value per
// analysis frame) and the transient signal (one per detection sample) are kept for the first and
// the last 60.1 s; each beat near the start (or end) is scored by how loudness steps up (or down)
// there, and the first (or last) strong step wins.

#include <array>
#include <cstdint>
#include <vector>

namespace corvane::analysis {

// A fixed-capacity ring of floats that keeps the newest values.
class SignalRing {
 public:
  explicit SignalRing(std::uint32_t capacity) : values_(capacity, 0.0f) {}

  void Push(const float* values, std::size_t count);
  // The values in time order (rotates them in place).
  const std::vector<float>& Linearise();

  std::uint32_t capacity() const { return static_cast<std::uint32_t>(values_.size()); }
  std::uint64_t total() const { return total_; }

 private:
  std::uint32_t write_ = 0;
  std::vector<float> values_;
  std::uint64_t total_ = 0;
};

// Positive exactly at local maxima (a rise followed by a fall) and at the end after a rise.
std::vector<float> PeakStrengths(const std::vector<float>& x);

// The score of every (padded) beat of a search from its transient and power values.
class DetectionSignal {
 public:
  struct Settings {
    std::array<float, 16> kernel;
    std::size_t padding;
    float powerWeight;
    float transientWeight;
    float scale;
    float peakThreshold;
  };
  static const Settings kFirstBeat;  // a step up
  static const Settings kLastBeat;   // a step down

  explicit DetectionSignal(const Settings& settings) : settings_(settings) {}

  // T and P of the same length a ≥ 16; the score has a − 15 + padding values. False when a < 16.
  bool Compute(std::vector<float> transients, std::vector<float> powers);
  // Ascending indices of local maxima within the peak threshold of the largest score.
  std::vector<std::size_t> FindPeaks() const;

  const std::vector<float>& score() const { return score_; }

 private:
  Settings settings_;
  std::vector<float> score_;
};

class DownbeatDetector {
 public:
  // frameRate: power values per second; detectionRate: transient values per second.
  DownbeatDetector(float frameRate, float detectionRate);

  void AddPowerSignal(const float* values, std::size_t count);
  void AddTransientSignal(const float* values, std::size_t count);

  // Index of the first beat of the music in beats (seconds, ascending); 0 by default. May be −1
  // (see the analyser, which then keeps its defaults).
  std::int32_t FindFirstBeat(const std::vector<double>& beats) const;
  // Index of the last beat of the music; beats.size() − 1 by default.
  std::int32_t FindLastBeat(const std::vector<double>& beats);

  // The mean power over the 0.1 s from each beat inside the signal's span (offset: the signal's
  // start in seconds).
  std::vector<float> ComputeBeatPower(const double* beats, std::size_t count,
                                      const std::vector<float>& signal, double offset) const;
  // The largest transient over the 0.15 s centred on each beat, divided by the tap count.
  std::vector<float> ComputeBeatTransient(const double* beats, std::size_t count,
                                          const std::vector<float>& signal, double offset) const;

  std::uint32_t firstMinuteFrames() const { return static_cast<std::uint32_t>(firstPower_.size()); }
  std::uint32_t firstMinuteDetections() const {
    return static_cast<std::uint32_t>(firstTransient_.size());
  }

 private:
  float frameRate_;
  float detectionRate_;
  std::vector<float> firstPower_;
  std::vector<float> firstTransient_;
  std::size_t remainingPower_;
  std::size_t remainingTransient_;
  SignalRing lastPower_;
  SignalRing lastTransient_;
};

}  // namespace corvane::analysis
