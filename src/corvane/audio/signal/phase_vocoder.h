#pragma once
// The phase vocoder of the Vorn time stretch: turns one analysis window of two channels (N frames,
// the newest input) into the next H output frames. The spectrum is cut into regions around its
// peaks; each region moves to its peak's new frequency (peak position × pitch ratio) and turns by
// one phase rotation, so the bins of a region keep their phase relation to the peak. Consecutive
// output hops are raised-cosine crossfades of the frames' halves around their centres.
//
// All tables and work arrays live in one 64-byte aligned block sized for the largest
// configuration (N 16384, H 1024) when the object is made; Configure re-makes the transform and
// the tables (it may allocate); the hops, their steps, Reset and the saved state allocate and lock
// nothing. Audio thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "corvane/analysis/fft_impl/fast_fourier_transform_impl.h"

namespace corvane::audio {

class PhaseVocoder {
 public:
  // One region of the spectrum: bins [firstBin, the next record's firstBin) around peakBin, whose
  // interpolated position is peakPosition (fractional bins).
  struct PeakRegion {
    std::int32_t firstBin;
    std::int32_t peakBin;
    float peakPosition;
  };

  static constexpr std::uint32_t kMaximumSize = 16384;
  static constexpr std::uint32_t kMaximumHop = 1024;
  static constexpr std::uint32_t kChannels = 2;
  static constexpr std::size_t kAlignment = 64;
  // Each array of the block starts at least this far after the end of the one before.
  static constexpr std::size_t kGuardBytes = 64;
  // The per-octave smoothing table: octave 0 is bins 4 to 7, octave 1 bins 8 to 15, and so on.
  static constexpr int kOctaves = 12;
  static constexpr float kOctaveCoefficients[kOctaves] = {
      0.0f, -0.316f, -0.5f, 0.059f, 0.349f, 0.519f, 0.665f, 0.778f, 0.803f, 0.811f, 0.811f, 0.811f};

  // Makes the block and starts at N 4096, H 256 with its tables (no transform until Configure).
  PhaseVocoder();
  ~PhaseVocoder();
  PhaseVocoder(const PhaseVocoder&) = delete;
  PhaseVocoder& operator=(const PhaseVocoder&) = delete;

  // Frame size N (a power of two, 32 … 16384) and synthesis hop H (1 … min(N/2, 1024)): makes
  // the transform, rebuilds the tables and resets. May allocate; false for sizes out of range.
  bool Configure(std::uint32_t size, std::uint32_t hop);
  // Clears both channel tails, both bin-to-peak maps and the rotations; the next hop is a first.
  void Reset();

  // Analyses window[c][0 … N−1] for both channels and writes H frames into output[c].
  // `speed` is the magnitude of the requested speed, `advance` the input frames the window moved
  // since the previous hop, `pitch` the pitch ratio.
  void ProcessHop(const float* const* window, float* const* output, double speed,
                  std::int64_t advance, double pitch);

  // The same hop in steps of similar cost, so that it can be spread over several calls made
  // before its frames are needed: BeginHop takes ProcessHop's arguments (the window and output
  // must stay in place until the hop is complete), each RunHopStep does the next step and answers
  // whether the hop is complete. Stepping through a hop gives exactly what ProcessHop gives.
  static constexpr int kHopSteps = 7;
  void BeginHop(const float* const* window, float* const* output, double speed,
                std::int64_t advance, double pitch);
  bool RunHopStep();
  bool IsHopComplete() const { return hopStep_ >= kHopSteps; }
  int GetHopStepsDone() const { return hopStep_; }
  // What a hop changes for the next one (the bin-to-peak map it writes, the rotations, the tails,
  // the first-hop flag): SaveState keeps it and RestoreState puts it back, undoing the hops made
  // since. Neither allocates.
  void SaveState();
  void RestoreState();
  // The same state copied out (bins values for each map and the rotations, H for each tail) and
  // back in, to start another vocoder of this configuration where this one stands. Import ends
  // any hop under way and allocates nothing.
  void ExportState(std::int32_t* currentMap, std::int32_t* previousMap, float* rotation,
                   float* tails, bool& firstHop) const;
  void ImportState(const std::int32_t* currentMap, const std::int32_t* previousMap,
                   const float* rotation, const float* tails, bool firstHop);

  std::uint32_t GetSize() const { return size_; }
  std::uint32_t GetBins() const { return bins_; }
  std::uint32_t GetHop() const { return hop_; }
  bool IsFirstHop() const { return firstHop_; }

  // The tables, for inspection.
  const float* GetWindow() const { return window_; }
  const float* GetFadeIn() const { return fadeIn_; }
  const float* GetFadeOut() const { return fadeOut_; }
  const float* GetCoefficients() const { return coefficients_; }
  const PeakRegion* GetRegions() const { return regions_; }
  // Regions recorded by the last hop (the closing record after them holds the end bin).
  std::int32_t GetRegionCount() const { return regionCount_; }
  // The start of the block and its size in bytes, and every array's start in it.
  const void* GetBlock() const { return block_; }
  std::size_t GetBlockBytes() const { return blockBytes_; }
  static constexpr int kArrays = 10 + 2 * static_cast<int>(kChannels);
  const void* GetArray(int index) const { return arrays_[index]; }
  std::size_t GetArrayBytes(int index) const { return arrayBytes_[index]; }

 private:
  void BuildTables();
  // Both channels at once: their recurrences along the bins are independent, so running them
  // side by side overlaps their latencies; every value is computed as for one channel alone.
  void AnalyseChannels(const float* const* window);
  // AnalyseChannels in its three steps: one channel's windowed frame and transform, then the
  // smoothing and power of both.
  void TransformChannel(std::uint32_t channel, const float* x);
  void SmoothSpectra();
  void FindPeakRegions(float analysisHop, float rotationHop, float pitch);
  void CloseRegion(std::int32_t first, std::int32_t end, std::int32_t peak, float rotationHop,
                   float pitch);
  void ShiftPeakRegions(float analysisHop, float pitch);
  // The channel's shifted spectrum in the scratch → y[0 … N−1], the real signal times 1/N.
  void InverseTransform(std::uint32_t channel, float* y);
  void SynthesiseChannel(std::uint32_t channel, float* destination);

  // The hop under way: its arguments and the next step to run.
  const float* hopWindow_[kChannels] = {};
  float* hopOutput_[kChannels] = {};
  float hopAnalysis_ = 0.0f;
  float hopRotation_ = 0.0f;
  float hopPitch_ = 0.0f;
  int hopStep_ = kHopSteps;

  // SaveState's copy: the map written by the next hop (the other is only read), the rotations,
  // both tails and the flags, with which of the two maps was the current one.
  std::vector<std::int32_t> savedMap_;
  std::vector<float> savedRotation_;
  std::vector<float> savedTails_;
  std::int32_t* savedCurrentMap_ = nullptr;
  std::int32_t* savedPreviousMap_ = nullptr;
  bool savedFirstHop_ = true;
  std::int32_t savedRegionCount_ = 0;

  std::uint32_t size_ = 4096;
  std::uint32_t bins_ = 2048;
  std::uint32_t hop_ = 256;
  bool firstHop_ = true;
  std::unique_ptr<analysis::FastFourierTransformImpl> transform_;

  unsigned char* block_ = nullptr;
  std::size_t blockBytes_ = 0;
  void* arrays_[kArrays] = {};
  std::size_t arrayBytes_[kArrays] = {};

  float* window_ = nullptr;              // N
  float* fadeIn_ = nullptr;              // H
  float* fadeOut_ = nullptr;             // H
  float* coefficients_ = nullptr;        // bins
  float* power_ = nullptr;               // bins
  float* rotation_ = nullptr;            // bins, radians
  std::int32_t* currentMap_ = nullptr;   // bins
  std::int32_t* previousMap_ = nullptr;  // bins
  PeakRegion* regions_ = nullptr;        // bins/2 + 1
  std::int32_t regionCount_ = 0;
  // 2N + 4: slot k (0 … bins) holds Re, Im of the first channel, then of the second: the
  // smoothed spectra, then the shifted ones. Between the two the peak scan keeps its list of the
  // power's turning points here.
  float* scratch_ = nullptr;
  float* frame_[kChannels] = {};  // 16386: the channel's spectrum, then its re-synthesised frame
  float* tail_[kChannels] = {};   // 16384: the previous frame's samples after its centre
};

}  // namespace corvane::audio
