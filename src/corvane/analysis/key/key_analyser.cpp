#include "corvane/analysis/key/key_analyser.h"

#include <algorithm>

#include "corvane/analysis/vector_functions.h"
#include "corvane/log/log.h"

namespace corvane::analysis {

KeyAnalyser::KeyAnalyser(std::uint32_t sampleRate) {
  if (sampleRate < kMinimumSampleRate) {
    CORVANE_LOG(WARNING, log::Analysis)
        << "Skipping key analysis as the sample rate is too low (" << sampleRate << ").";
    return;
  }
  // The frame size grows with the rate; an absurd rate must not size buffers after it.
  if (!IsSupportedSampleRate(sampleRate, "KeyAnalyser")) return;
  params_ = std::make_unique<KeyAnalyserParams>(sampleRate);
  mono_.resize(KeyAnalyserParams::kInitialMonoCapacity);
  power_.resize(params_->fftSize / 2 + 1);
  frames_ = std::make_unique<SpectralFrames>(params_->hop, params_->order);
  profiles_ = std::make_unique<KeyProfiles>(KeyAnalyserParams::kReferenceOffset);
  enabled_ = true;
}

KeyAnalyser::~KeyAnalyser() = default;

void KeyAnalyser::Process(const AnalysisBlock& block) {
  if (!enabled_) return;
  // Blocks are taken in pieces of the mono buffer's size: framing does not depend on how the
  // samples are split, and a whole song handed over at once needs no song-sized buffers.
  const std::uint32_t piece = KeyAnalyserParams::kInitialMonoCapacity;
  for (std::uint32_t offset = 0; offset < block.frames; offset += piece) {
    const AnalysisBlock sub = block.Sub(offset, std::min(piece, block.frames - offset));
    const float* mono = DownMix(sub, mono_.data());
    for (const auto& spectrum : frames_->Process(mono, sub.frames)) {
      const std::size_t bins = std::min(spectrum->real.size(), power_.size());
      vector_magnitude_squared(spectrum->real.data(), spectrum->imag.data(), power_.data(), bins);
      params_->chromagram.AddEnergy(power_.data(), bins);
    }
  }
}

musical_theory::Key KeyAnalyser::GetKey() {
  if (!enabled_) return musical_theory::Key::INVALID;
  const std::vector<std::vector<float>> chroma = params_->chromagram.GetChroma();
  if (chroma.empty()) return musical_theory::Key::INVALID;
  return profiles_->Match(chroma);
}

}  // namespace corvane::analysis
