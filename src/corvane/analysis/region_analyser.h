#pragma once
// Finds the stretches of a song that sound like isolated samples: band energies of 512-sample
// frames, lifted to full scale for quiet songs, averaged over blocks of at least half a second and
// coloured like the overview; blocks of middling brightness are kept, and neighbouring kept blocks
// join into one region.

#include <cstdint>
#include <vector>

#include "corvane/analysis/analysis_block.h"
#include "corvane/analysis/band_energy_analyser.h"

namespace corvane::analysis {

struct SampleAnalysis {
  // One region in seconds from the start of the song; end > start.
  struct Region {
    double start = 0.0;
    double end = 0.0;

    bool operator==(const Region& other) const { return start == other.start && end == other.end; }
  };
};

class RegionAnalyser {
 public:
  static constexpr std::uint64_t kFrameSize = 512;
  static constexpr double kMinimumBlockSeconds = 0.5;

  // A sample rate above 0 and at most kMaximumSampleRate, else (with a WARNING) no regions.
  explicit RegionAnalyser(std::uint32_t sampleRate);

  // Takes the band energies from `shared` instead of working them out again: an analyser of
  // kFrameSize-sample frames at this sample rate that the caller feeds the same blocks, in order,
  // and whose bands it reads no later than GetRegions. Call before the first block.
  void ShareBands(BandEnergyAnalyser& shared) { shared_ = &shared; }

  // Consumes the next block of the song.
  void Process(const AnalysisBlock& block);

  // After the last block: appends the regions found to the region list and returns it (a second
  // call appends the same regions again).
  const std::vector<SampleAnalysis::Region>& GetRegions();

 private:
  std::uint32_t sampleRate_;
  bool supported_;
  BandEnergyAnalyser bands_;
  BandEnergyAnalyser* shared_ = nullptr;
  std::uint64_t totalFrames_ = 0;
  float peak_ = 0.0f;
  std::vector<SampleAnalysis::Region> regions_;
};

}  // namespace corvane::analysis
