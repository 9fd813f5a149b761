#pragma once
// One playback slot of the sampler: wraps an exchangeable implementation that does the playing and
// adds what the sampler needs around it — the note and whether it is held, the time played, a
// short stop fade for stealing and fading out, the output channels, and a callback telling the
// owner when the voice stops. Audio thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/sampler/sample.h"
#include "corvane/audio/signal/gain_ramp.h"
#include "corvane/musical_theory/tempo_map.h"

namespace corvane::audio {

class Voice {
 public:
  // Receives the parameter changes and playhead that an implementation reports.
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void OnParameterChanged(std::int32_t voiceId, std::uint32_t index, double value) = 0;
  };

  // The playing itself: the standard voice, or the engine's voice derived from it.
  class VoiceImpl {
   public:
    enum State : int { IDLE = 0, PLAYING = 1, END_WHILE_HELD = 2, FINISHED = 3 };

    VoiceImpl();
    virtual ~VoiceImpl() = default;

    virtual void Start(const std::shared_ptr<Sample>& sample, int note, double velocity) = 0;
    virtual void Release(double velocity) = 0;
    // Ends at once and drops the sample.
    virtual void Stop() = 0;
    // A timed start: an ignored value, the duration in frames, offsets in ticks and in frames.
    virtual void StartAt(const std::shared_ptr<Sample>& sample, int note, std::int64_t ignored,
                         std::int64_t durationFrames, std::int64_t offsetTicks,
                         std::int64_t offsetFrames) = 0;
    virtual std::shared_ptr<Sample> GetSample() const = 0;
    virtual int GetState() const = 0;
    // Seconds into the sample.
    virtual double GetPlayhead() const = 0;
    virtual bool IgnoresNoteOff() const = 0;
    virtual double GetParameter(std::uint32_t index) const = 0;
    virtual void SetParameter(std::uint32_t index, double value) = 0;
    virtual void SetSync(bool) {}
    virtual void SetSyncBpm(double) {}
    virtual std::int32_t GetTranspose() const { return 0; }
    virtual void SetTranspose(std::int32_t) {}
    virtual void GlideFrom(VoiceImpl& /*other*/, int /*note*/, double /*seconds*/) {}
    virtual void SetTempoMap(std::shared_ptr<const musical_theory::TempoMap>) {}
    virtual void SetPitchBend(double) {}
    virtual void Prepare(std::uint64_t maxFrames, double sampleRate) = 0;
    virtual void Render(AudioBufferView& view) = 0;
    virtual void Reset() = 0;

    // Set by the sampler to its wrapper's id.
    std::int32_t voiceId = -1;
    // One value per parameter of the standard definition.
    std::vector<double> parameterValues;
    // Not owned.
    Listener* listener = nullptr;
  };

  enum class StopMode : std::int32_t {
    RELEASE = 0,        // an ordinary note-off
    IMMEDIATE = 1,      // end now
    FORCE_RELEASE = 2,  // release even an implementation that ignores note-offs
  };

  // (sample, voice, ended by itself)
  using StoppedCallback = std::function<void(const std::shared_ptr<Sample>&, Voice&, bool)>;

  Voice(std::int32_t id, std::unique_ptr<VoiceImpl> implementation);

  // Releases or ends the voice by mode and state (see the .cpp); velocity 0 to 1.
  void Stop(StopMode mode, float velocity);
  // Renders the next block; only the mixer calls it.
  void Render(AudioBufferView& view);
  void SetTempoMap(std::shared_ptr<const musical_theory::TempoMap> map);
  // Stops the implementation and leaves the voice idle with no note and its fade at 0.
  void Finish();

  // Seconds played since the voice started, 0 while its implementation is idle.
  double GetPlayedSeconds() const;

  std::int32_t GetId() const { return id_; }
  VoiceImpl* GetImplementation() const { return implementation_.get(); }
  void SetSampleRate(double rate) { sampleRate_ = rate; }
  double GetSampleRate() const { return sampleRate_; }
  std::int32_t GetNote() const { return note_; }
  void SetNote(std::int32_t note) { note_ = note; }
  bool IsHeld() const { return held_; }
  void SetHeld(bool held) { held_ = held; }
  std::int64_t GetFramesRendered() const { return framesRendered_; }
  void SetFramesRendered(std::int64_t frames) { framesRendered_ = frames; }
  GainRamp& GetStopFade() { return stopFade_; }
  const GainRamp& GetStopFade() const { return stopFade_; }
  // Fading out: stolen or faded, its stop fade still running.
  bool IsFadingOut() const { return stopFade_.IsRunning(); }
  bool IsStoppedNotified() const { return stoppedNotified_; }
  void SetStoppedNotified(bool notified) { stoppedNotified_ = notified; }
  void SetStoppedCallback(StoppedCallback callback) { stoppedCallback_ = std::move(callback); }
  const OutputChannels& GetOutputChannels() const { return outputChannels_; }
  void SetOutputChannels(const OutputChannels& channels) { outputChannels_ = channels; }

 private:
  void TellStopped(bool endedByItself);

  std::int32_t id_;
  std::unique_ptr<VoiceImpl> implementation_;
  double sampleRate_ = 44100.0;
  std::int32_t note_ = -1;
  bool held_ = false;
  std::int64_t framesRendered_ = 0;
  GainRamp stopFade_;
  bool stoppedNotified_ = false;
  StoppedCallback stoppedCallback_;
  OutputChannels outputChannels_;
};

}  // namespace corvane::audio
