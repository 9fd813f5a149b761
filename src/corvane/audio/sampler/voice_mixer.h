#pragma once
// Renders every playing voice of a sampler into its multichannel output: the first voice on a
// channel range writes in place, later ones add through a scratch buffer, channels no voice
// touched are cleared and marked silent, and a master fade mutes and unmutes the whole output.

#include <cstdint>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/sampler/voice.h"
#include "corvane/audio/signal/gain_ramp.h"
#include "corvane/audio/signal/signal_processor.h"

namespace corvane::audio {

class VoiceMixer : public SignalProcessor {
 public:
  static constexpr double kMuteFadeSeconds = 0.003;

  // The voices are the sampler's, in creation order; not owned.
  VoiceMixer(std::int32_t numOutputChannels, std::vector<Voice*> voices);

  void Prepare(std::uint64_t maxFrames, double sampleRate) override;
  using SignalProcessor::Process;
  // Blocks longer than prepared are rendered in pieces of the prepared size. A voice whose output
  // channels lie beyond the view is rendered into scratch and dropped, so it still advances.
  void Process(AudioBufferView& view) override;
  // The master fade stops where it is.
  void Reset();
  // Fades the whole output out (muted) or in over 3 ms, from the gain it has now.
  void SetMuted(bool muted);
  bool IsMuted() const { return muted_; }
  const GainRamp& GetFade() const { return fade_; }

 private:
  void ProcessPiece(AudioBufferView& view);

  std::vector<Voice*> voices_;
  bool muted_ = false;
  std::int32_t numOutputChannels_;
  AudioBuffer scratch_;
  AudioBufferView scratchView_;  // over scratch_, made with it
  std::uint64_t maxFrames_ = 0;
  GainRamp fade_;
};

}  // namespace corvane::audio
