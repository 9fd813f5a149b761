#pragma once
// The block of planar float audio that the analysis job hands to every analyser, and its down-mix.

#include <array>
#include <cstdint>
#include <vector>

namespace corvane::analysis {

// A non-owning view of up to kMaxChannels channels. Sample i of channel c lies at
// channels[c][i × stride]; the analysis job passes stride 1.
struct AnalysisBlock {
  static constexpr std::uint32_t kMaxChannels = 64;

  std::uint32_t frames = 0;
  std::uint32_t channelCount = 0;
  std::uint32_t stride = 1;
  std::array<const float*, kMaxChannels> channels{};
  // The block's down-mix as MixToMono makes it, one float per frame, when the job has made it once
  // for every analyser; null otherwise.
  const float* mono = nullptr;

  // The frames [offset, offset + count) of this block, with the same channels and stride.
  AnalysisBlock Sub(std::uint32_t offset, std::uint32_t count) const;
};

// Keeps what the analysers get within full scale: a block whose samples are all finite and within
// ±1 passes as it is, any other is copied with its non-finite samples as 0 and the others clamped
// to ±1. One NaN or infinity would otherwise run through every sum an analyser keeps.
class FullScaleBlock {
 public:
  // The block itself, or one over this object's copy (valid until the next call).
  AnalysisBlock Clean(const AnalysisBlock& block);

 private:
  std::vector<float> samples_;
};

// Writes the mean of the channels, one float per frame, to out (block.frames floats). The channels
// are summed in single precision from channel 0 and scaled in double by 1 / channel count. A block
// without channels gives zeros.
void MixToMono(const AnalysisBlock& block, float* out);

// The block's down-mix: the one it carries, or MixToMono's written to room (block.frames floats).
const float* DownMix(const AnalysisBlock& block, float* room);

// Highest sample rate the analysers accept: buffers sized by the rate stay bounded.
constexpr double kMaximumSampleRate = 384000.0;

// Whether an analyser may run at this rate (above 0 and at most kMaximumSampleRate); logs a
// WARNING on "Analysis" naming the analyser when not.
bool IsSupportedSampleRate(double sampleRate, const char* analyserName);

}  // namespace corvane::analysis
