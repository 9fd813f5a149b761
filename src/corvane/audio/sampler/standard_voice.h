#pragma once
// The voice implementation that plays one audio cache sample: between a start and an end position,
// forwards or backwards, with a pitch made of the sample's offset, the played note, a pitch bend, a
// transpose and a glide; a speed that can follow the host tempo through the sample's tempo map; an
// ADSR envelope or a timed fade; short gain ramps against clicks at a timed start and at the end;
// and one of two audio sources chosen by the pitch-shifting method. It applies the 25 standard
// voice parameters by index. Built on the message thread; everything but Prepare then runs on the
// audio thread and allocates nothing.

#include <cstdint>
#include <memory>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/audio_cache_source.h"
#include "corvane/audio/sampler/tempo_sync.h"
#include "corvane/audio/sampler/voice.h"
#include "corvane/audio/sampler/voice_audio_source.h"
#include "corvane/audio/sampler/vorn_audio_source.h"
#include "corvane/audio/signal/adsr_envelope.h"
#include "corvane/audio/signal/gain_ramp.h"
#include "corvane/audio/signal/timed_fade.h"
#include "corvane/musical_theory/tempo_map.h"

namespace corvane::audio {

class StandardVoice : public Voice::VoiceImpl {
 public:
  // Seconds of the fades against clicks at a timed start and before the end position.
  static constexpr double kRampSeconds = 0.003;
  // Seconds between two pitch steps of a glide.
  static constexpr double kGlideStepSeconds = 0.001;

  StandardVoice();
  // Clears the sample first.
  ~StandardVoice() override;
  StandardVoice(const StandardVoice&) = delete;
  StandardVoice& operator=(const StandardVoice&) = delete;

  void Start(const std::shared_ptr<Sample>& sample, int note, double velocity) override;
  void Release(double velocity) override;
  void Stop() override;
  void StartAt(const std::shared_ptr<Sample>& sample, int note, std::int64_t ignored,
               std::int64_t durationFrames, std::int64_t offsetTicks,
               std::int64_t offsetFrames) override;
  std::shared_ptr<Sample> GetSample() const override { return sample_; }
  int GetState() const override { return state_; }
  double GetPlayhead() const override { return playhead_; }
  bool IgnoresNoteOff() const override { return ignoreNoteOff_; }
  // The stored value; 0 for an index beyond the voice's parameters.
  double GetParameter(std::uint32_t index) const override {
    return index < parameterValues.size() ? parameterValues[index] : 0.0;
  }
  void SetParameter(std::uint32_t index, double value) override;
  void SetSync(bool on) override;
  void SetSyncBpm(double bpm) override;
  std::int32_t GetTranspose() const override { return transpose_; }
  void SetTranspose(std::int32_t semitones) override;
  void GlideFrom(VoiceImpl& other, int note, double seconds) override;
  void SetTempoMap(std::shared_ptr<const musical_theory::TempoMap> map) override;
  // The bend in semitones is twice the value.
  void SetPitchBend(double value) override;
  void Prepare(std::uint64_t maxFrames, double sampleRate) override;
  void Render(AudioBufferView& view) override;
  void Reset() override;

  // Chooses the source: the phase vocoder for 0, the resampling source for 1 and 2 (2 holds the
  // speed at 1). A switch hands the new source the sample, position, pitch ratio and speed.
  void SetPitchShiftingMethod(int method);

  // For settings of the time stretch that no parameter carries, and its start made ahead.
  VornAudioSource& GetPhaseVocoderSource() { return vornSource_; }
  bool IsResamplingSourceActive() const { return activeSource_ == &resamplingSource_; }

 protected:
  // Drops the sample and ends playing: idle, ramps at rest, glide and gain reset.
  void ClearSample();

 private:
  // The ADSR envelope and the timed fade of a timed start, by their names here.
  using Envelope = AdsrEnvelope;
  enum EnvelopeKind : int { ADSR = 0, TIMED_FADE = 1 };

  // Refuses (logged) a second start and a sample that is not an audio cache sample.
  bool CanStart(const std::shared_ptr<Sample>& sample) const;
  void AssignSample(const std::shared_ptr<AudioCacheSample>& sample, int note, double velocity);
  void SeekTo(double seconds, bool fromParameter);
  void SetEnd(double seconds);
  void SetSpeed(double speed);
  // The speed that plays a sample at `tempo` in the host's `syncTempo`.
  void SetSyncSpeed(double tempo, double syncTempo);
  // Follows the host tempo from a position on: its speed and the next marker to cross.
  void SyncFrom(double seconds);
  void SetRelease(double seconds);
  void SetAdsrOn(bool on);
  void UpdatePitch();
  // The source plays at the speed in effect, backwards when reverse.
  void UpdateSourceSpeed();
  // The position an offset from the start reaches: by ticks on the tempo map when synced, else by
  // frames at the output rate.
  double GetPositionForOffset(double ticks, double frames) const;
  // A loop of the resampling source keeps the voice from reaching its end.
  bool IsLoopActive() const;
  void ReportLastPlayingVoice();
  void Report(std::uint32_t index, double value);
  void ResetRamps();

  void RenderBlock(const AudioBufferView& view);
  bool IsGliding() const { return glideFramesDone_ < glideTotalFrames_; }
  // Renders up to a glide step at a time, retuning after each step.
  void RenderGliding(const AudioBufferView& view);
  void RenderChunk(const AudioBufferView& view);
  // Passes the next tempo marker and takes the speed of the music beyond it.
  void CrossMarker();
  // Output frames from the playhead to the end position at the present playback rate.
  double OutputFramesToEnd() const;
  void StartEndFade(const AudioBufferView& view);

  double sampleRate_ = 0.0;
  int state_ = IDLE;
  std::shared_ptr<Sample> sample_;
  std::shared_ptr<AudioCacheSample> cacheSample_;

  double startPosition_ = 0.0;
  double endPosition_ = 5.0;
  bool reverse_ = false;

  float semitoneOffset_ = 0.0f;
  double pitchBend_ = 0.0;
  std::int32_t transpose_ = 0;
  int note_ = 0;
  double glideOffset_ = 0.0;
  double glideStart_ = 0.0;
  double glideEnd_ = 0.0;
  std::int64_t glideFramesDone_ = 0;
  std::int64_t glideTotalFrames_ = 0;
  double framesToGlideStep_ = 0.0;
  double glideStepInterval_ = 0.0;

  double speedParameter_ = 1.0;
  double speedInEffect_ = 1.0;
  bool keyPrecedence_ = false;

  double playhead_ = 0.0;
  double minimumAttack_ = 0.0;
  double minimumRelease_ = 0.0;
  bool hasRelease_ = false;
  bool ignoreNoteOff_ = false;
  float gain_ = 1.0f;
  float velocityGain_ = 1.0f;

  int envelopeKind_ = ADSR;
  Envelope envelope_;
  TimedFade timedFade_;
  GainRamp startRamp_;
  GainRamp endRamp_;

  TempoSync tempoSync_;

  // Within AssignSample.
  bool assigning_ = false;

  AudioCacheSource resamplingSource_;
  VornAudioSource vornSource_;
  VoiceAudioSource* activeSource_ = &resamplingSource_;
};

}  // namespace corvane::audio
