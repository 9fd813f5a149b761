#pragma once
// Power of consecutive, non-overlapping frames of a song in eight octave-wide bands: the measure
// behind the coloured waveform overview and the detection of sample regions.
//
// Frame j (of `size` samples, centred on sample j × size) adds eight sums of bin powers to the band
// list; band b holds the bins whose frequency lies above exactly b of the edges 170, 340, 680,
// 1360, 2720, 5440 and 10880 Hz, bin k counted at the frequency (k − 1) × sample rate / size and
// bin 0 never. A size that is not a power of two gives no frames.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "corvane/analysis/analysis_block.h"
#include "corvane/analysis/spectral_frames.h"

namespace corvane::analysis {

class BandEnergyAnalyser {
 public:
  static constexpr std::size_t kBands = 8;
  // Blocks are worked in chunks of at most this many frames, which bounds the mono buffer.
  static constexpr std::uint32_t kChunkFrames = 22050;
  static constexpr std::array<float, kBands - 1> kBandEdges{170.0f,  340.0f,  680.0f,  1360.0f,
                                                            2720.0f, 5440.0f, 10880.0f};

  // A sample rate above 0 and at most kMaximumSampleRate, else (with a WARNING) the analyser
  // takes no audio and its band list stays empty.
  BandEnergyAnalyser(std::uint64_t size, double sampleRate);
  BandEnergyAnalyser(const BandEnergyAnalyser&) = delete;
  BandEnergyAnalyser& operator=(const BandEnergyAnalyser&) = delete;

  // Consumes the next block of the song.
  void Process(const AnalysisBlock& block);

  // Frames averaged into one output frame by AverageFrames; 1 (no averaging) as constructed.
  void SetGroupSize(std::uint32_t groupSize) { groupSize_ = groupSize; }
  // Averages the band list in place over groups of G frames (the last group over its own count);
  // no effect when G ≤ 1.
  void AverageFrames(std::vector<float>& bands) const;

  // After the last block: averages, divides every value by size², and returns the band list
  // (eight values per frame). Later calls return the same list unchanged.
  const std::vector<float>& GetBands();

  std::uint64_t size() const { return size_; }

 private:
  void ProcessChunk(const AnalysisBlock& chunk);

  std::uint64_t size_;
  std::uint32_t groupSize_ = 1;
  double sampleRate_;
  bool supported_;
  bool finished_ = false;
  std::unique_ptr<SpectralFrames> framer_;  // absent for a refused sample rate
  std::vector<float> mono_;
  std::vector<float> power_;
  // The bins [first, end) of the half spectrum that belong to one band, in order; made once.
  struct BinRun {
    std::size_t band;
    std::size_t first;
    std::size_t end;
  };
  std::vector<BinRun> binRuns_;
  std::vector<float> bands_;
};

}  // namespace corvane::analysis
