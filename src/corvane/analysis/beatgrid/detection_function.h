#pragma once
// One onset signal per band: the frames' band values upsampled by two (zero insertion), low-pass
// filtered forwards and backwards (zero phase), differentiated and half-wave rectified, block by
// block. Frame k of the stream comes out at output sample 2k of the concatenated outputs; odd
// samples lie halfway between frames.
//
// Blocks overlap by 72 raw samples so that their outputs join without gap: the first block
// completes after 3,442 frames, every later one after 3,424 more; Flush delivers the rest.

#include <cstdint>
#include <vector>

#include "corvane/analysis/beatgrid/iir_filter.h"

namespace corvane::analysis {

struct DetectionFunctionParams {
  std::uint32_t step = 2;  // samples per pushed frame
  std::uint32_t framesPerBlock = 3460;
  std::uint32_t bandCount = 24;
};

class DetectionFunction {
 public:
  static constexpr std::uint32_t kMargin = 36;  // head and tail margin of a block, in samples

  DetectionFunction(DetectionFunctionParams params, IirFilterCoefficients coefficients);

  // Adds one frame of bandCount values; true when a block completed, whose outputs are then valid
  // until the next push.
  bool Push(const float* values);
  // The outputs of the final, partial block (every pushed frame not yet output). Called once, last.
  const std::vector<std::vector<float>>& Flush();

  // One array per band.
  const std::vector<std::vector<float>>& outputs() const { return outputs_; }

 private:
  void ProcessBlock();

  DetectionFunctionParams params_;
  std::uint32_t blockLength_;
  std::uint32_t write_ = kMargin;
  IirFilter filter_;
  std::vector<std::vector<float>> buffers_;  // blockLength + kMargin samples, for the flush
  std::vector<std::vector<float>> context_;
  std::vector<std::vector<float>> outputs_;
  std::vector<float> scratch_;
  std::vector<float> lanes_;  // four bands interleaved, for the filter
};

}  // namespace corvane::analysis
