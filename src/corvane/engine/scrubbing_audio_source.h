#pragma once
// The sound of a drag on the song's waveform, like a record moved by hand: the drag positions,
// arriving in steps at the editor's rate, are smoothed by a two-pole low-pass updated every
// millisecond of rendered audio; the smoothed position's velocity sets the ratio and direction of
// a resampler reading the song, with a 3 ms fade in when the drag starts moving and out when it
// stops. The millisecond grid is one of rendered frames, so the response does not depend on the
// host's block size.
//
// Audio thread: rendering, Restart and SetTargetPosition. prepareToPlay and releaseResources come
// from the engine while the audio half is held off; after prepareToPlay rendering allocates
// nothing, at any velocity up to the clamp.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

#include "corvane/audio/signal/gain_ramp.h"
#include "corvane/engine/audio_thread_periodic_timer.h"
#include "corvane/engine/cache_audio_source.h"
#include "corvane/engine/resampling_source.h"

namespace corvane::quillfin::engine {

// A two-pole resonator at 0 Hz used as a critically damped low-pass with unity gain at 0 Hz.
struct PositionSmoother {
  double inputGain = 0.0;  // g = 1 + a1 + a2
  double feedback1 = 0.0;  // a1 = −2 r cos(2π f / fs)
  double feedback2 = 0.0;  // a2 = r²
  double lastOutput = 0.0;
  double previousOutput = 0.0;
  double updateRate = 1.0;
  double centreFrequency = 0.0;
  double bandwidth = 14.0;

  // r = exp(−π B / fs), and the three coefficients from it.
  void ComputeCoefficients();
  // One update: the new output for the target.
  double Step(double target);
  // Both outputs at the value, so that the next output equals it.
  void Charge(double value) { lastOutput = previousOutput = value; }
};

class ScrubbingAudioSource : public juce::PositionableAudioSource {
 public:
  static constexpr double kTickSeconds = 0.001;
  static constexpr double kUpdateRate = 1000.0;
  // Seconds of song per second of output beyond which the drag is moving, and the clamp.
  static constexpr double kRestVelocity = 0.02;
  static constexpr double kMaxVelocity = 1000.0;
  // A full fade in 3 ms.
  static constexpr double kFadeRate = 1000.0 / 3.0;
  static constexpr int kChannels = 2;

  // The cache source is not owned; sourceRate is the song's sample rate.
  ScrubbingAudioSource(CacheAudioSource* cacheSource, double sourceRate);
  ~ScrubbingAudioSource() override;

  // Sizes the resampler for one tick's piece at the clamp's ratio. A rate of 0 leaves the source
  // unprepared: it renders silence until prepared again.
  void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
  // Frees the resampler's buffer; the source renders silence until prepared again.
  void releaseResources() override;
  // Cuts the block into pieces that end where the timer ticks.
  void getNextAudioBlock(const juce::AudioSourceChannelInfo& block) override;

  // Output samples at the output rate; the reader moves to the song frame there and the
  // resampler is flushed.
  void setNextReadPosition(juce::int64 samples) override;
  juce::int64 getNextReadPosition() const override { return reader_.getNextReadPosition(); }
  juce::int64 getTotalLength() const override { return reader_.getTotalLength(); }
  bool isLooping() const override { return false; }
  void setLooping(bool) override {}

  // Scrubbing begins at the position (seconds): the source rests there and sounds only once the
  // smoothed position moves.
  void Restart(double seconds);
  // A new drag position (seconds).
  void SetTargetPosition(double seconds) { targetPosition_ = seconds; }

  bool IsPrepared() const { return prepared_; }
  double GetTargetPosition() const { return targetPosition_; }
  double GetSmoothedPosition() const { return smoothedPosition_; }
  double GetVelocity() const { return velocity_; }
  double GetResamplingRatio() const { return resampler_.GetRatio(); }
  int GetReverse() const { return reader_.GetReverse(); }
  std::int64_t GetTickCount() const { return ticks_; }
  const PositionSmoother& GetSmoother() const { return smoother_; }
  const audio::GainRamp& GetFadeRamp() const { return fadeRamp_; }
  const AudioThreadPeriodicTimer& GetTimer() const { return timer_; }
  // The longest piece of one tick at the rate, and the resampler ratio the clamp allows.
  static int MaxPieceFrames(double outputRate);
  double MaxResamplingRatio() const;

 private:
  void Tick();

  BidirectionalAudioSource reader_;
  ResamplingSource resampler_;
  double outputRate_ = 0.0;
  double sourceRate_;
  audio::GainRamp fadeRamp_;
  PositionSmoother smoother_;
  AudioThreadPeriodicTimer timer_;
  double targetPosition_ = 0.0;
  double smoothedPosition_ = 0.0;
  double velocity_ = 0.0;
  bool prepared_ = false;
  std::int64_t ticks_ = 0;
};

}  // namespace corvane::quillfin::engine
