#pragma once
// Estimates the musical key of a whole song: every block is mixed to mono and cut into long,
// overlapping spectra, a chromagram sums them over the song, and at the end the key profiles name
// the key. One analyser per song: fed every block in order, then asked once.

#include <cstdint>
#include <memory>
#include <vector>

#include "corvane/analysis/analysis_block.h"
#include "corvane/analysis/key/key_analyser_params.h"
#include "corvane/analysis/key/key_profiles.h"
#include "corvane/analysis/spectral_frames.h"
#include "corvane/musical_theory/key.h"

namespace corvane::analysis {

class KeyAnalyser {
 public:
  static constexpr std::uint32_t kMinimumSampleRate = 3000;

  // Below kMinimumSampleRate (and above the analysers' maximum) the analyser stays disabled.
  explicit KeyAnalyser(std::uint32_t sampleRate);
  ~KeyAnalyser();
  KeyAnalyser(const KeyAnalyser&) = delete;
  KeyAnalyser& operator=(const KeyAnalyser&) = delete;

  // Adds the spectra of one block; nothing when disabled.
  void Process(const AnalysisBlock& block);

  // The key of everything processed; INVALID when disabled, when no spectrum was added, or when
  // what was added held no energy.
  musical_theory::Key GetKey();

  bool enabled() const { return enabled_; }
  // Null when disabled.
  const KeyAnalyserParams* params() const { return params_.get(); }
  KeyAnalyserParams* params() { return params_.get(); }

 private:
  bool enabled_ = false;
  std::vector<float> mono_;
  std::vector<float> power_;
  std::unique_ptr<KeyAnalyserParams> params_;
  std::unique_ptr<SpectralFrames> frames_;
  std::unique_ptr<KeyProfiles> profiles_;
};

}  // namespace corvane::analysis
