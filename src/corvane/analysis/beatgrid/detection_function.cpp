/*
 * Gathers raw band values in one buffer per band and turns each full buffer into a rectified slope
 * signal. Push fills the buffers and runs ProcessBlock once the write position reaches the block
 * length; Flush does the same for what is left. The outputs hold the latest block only, so a
 * caller has to take them before the next one completes.
 */
#include "corvane/analysis/beatgrid/detection_function.h"

#include <algorithm>

namespace corvane::analysis {
namespace {

constexpr std::uint32_t kOverlap = 2 * DetectionFunction::kMargin;

}  // namespace

DetectionFunction::DetectionFunction(DetectionFunctionParams params,
                                     IirFilterCoefficients coefficients)
    : params_(params),
      blockLength_(params.step * params.framesPerBlock),
      filter_(std::move(coefficients)),
      buffers_(params.bandCount, std::vector<float>(blockLength_ + kMargin, 0.0f)),
      context_(params.bandCount, std::vector<float>(kOverlap, 0.0f)),
      outputs_(params.bandCount),
      scratch_(blockLength_ + kMargin, 0.0f),
      lanes_(8 * std::size_t{blockLength_ + kMargin}, 0.0f) {
  for (auto& output : outputs_) output.reserve(blockLength_);
}

bool DetectionFunction::Push(const float* values) {
  if (write_ + params_.step > blockLength_ + kMargin) return false;  // pushed after Flush
  for (std::uint32_t b = 0; b < params_.bandCount; ++b) buffers_[b][write_] = values[b];
  write_ += params_.step;  // the samples in between stay 0
  if (write_ < blockLength_) return false;
  ProcessBlock();
  return true;
}

const std::vector<std::vector<float>>& DetectionFunction::Flush() {
  // The buffers hold blockLength + kMargin samples, zero past the write position.
  write_ += kMargin;
  // The added margin puts the end of the output at the old write position, so the last 36 samples
  // come out too.
  ProcessBlock();
  write_ = blockLength_ + kMargin;  // nothing may follow
  return outputs_;
}

void DetectionFunction::ProcessBlock() {
  const std::uint32_t length = write_;
  if (length < kOverlap) return;
  const std::uint32_t bands = params_.bandCount;
  for (std::uint32_t b = 0; b < bands; ++b) {
    const float* u = buffers_[b].data();
    // Saved before filtering, which overwrites the buffers in place; the next block needs the raw
    // samples.
    std::copy(u + length - kOverlap, u + length, context_[b].begin());
  }
  // Four bands at a time where the filter allows, the others one by one.
  std::uint32_t filtered = 0;
  for (; filtered + 4 <= bands; filtered += 4) {
    float* const four[4] = {buffers_[filtered].data(), buffers_[filtered + 1].data(),
                            buffers_[filtered + 2].data(), buffers_[filtered + 3].data()};
    if (!filter_.FilterZeroPhaseFour(four, lanes_.data(), length)) break;
  }
  for (std::uint32_t b = filtered; b < bands; ++b)
    filter_.FilterZeroPhase(buffers_[b].data(), scratch_.data(), length);
  for (std::uint32_t b = 0; b < bands; ++b) {
    float* u = buffers_[b].data();
    // Runs downwards so that u[k - 1] is still the filtered value, not yet a difference.
    for (std::uint32_t k = length - 1; k >= 1; --k) u[k] = std::max(0.0f, u[k] - u[k - 1]);
    outputs_[b].assign(u + kMargin, u + length - kMargin);
    // Push writes one sample per step and relies on the others being 0.
    std::fill(u, u + buffers_[b].size(), 0.0f);
    std::copy(context_[b].begin(), context_[b].end(), u);
  }
  // The next output starts at sample 36 of the new buffer, which is sample length - 36 of this
  // one, just where this output stopped.
  write_ = kOverlap;
}

}  // namespace corvane::analysis
