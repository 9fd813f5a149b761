#pragma once
// The source song's connection to its sampler slot (32) of one sampler controller: model changes
// made on the message thread become commands for the audio half; host automation arriving on the
// audio thread changes the sampler at once and reaches the model through "SamplerController.Main";
// as a host-transport listener it follows the host's tempo and stops the song when the host stops.
// It keeps the song's tempo, key and BPM coupled: with the phase vocoder (VORN) tempo and key are
// apart and "BPM" ranges over 1 … 999; with resampling they are one, "BPM" = original × 2^(k / 12)
// within the key's range; the pads follow the song's key shift and speed.
//
// Audio-thread rules: what the transport tells is only recorded (atomics) and applied at the start
// of the controller's next block; the audio-thread parameter callbacks act only once the
// controller's own blocks run, so the blocks of an engine it replaces do not reach it; reports to
// the model go through a table of fixed report slots, never growing the queue. Nothing on the
// audio thread allocates, frees, locks or waits.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvane/audio/sampler/sampler.h"
#include "corvane/audio/sampler/voice_audio_source.h"
#include "corvane/core/noncopyable.h"
#include "corvane/data/caller_id.h"
#include "corvane/data/data_constraint.h"
#include "corvane/data/data_value.h"
#include "corvane/engine/host_transport.h"
#include "corvane/engine/pending_reports.h"
#include "corvane/engine/plugin_parameter.h"
#include "corvane/engine/sampler_controller.h"
#include "corvane/engine/source_song_values.h"
#include "corvane/musical_theory/tempo_map.h"

namespace corvane::data {
class ActionList;
}

namespace corvane::quillfin::model {
class SourceSong;
class SlicePalette;
}  // namespace corvane::quillfin::model

namespace corvane::quillfin::engine {

class SamplerController::SourceSongConnection : public SourceSongValues,
                                                private corvane::noncopyable {
 public:
  using Parameter = audio::StandardSampleDefinition::Parameter;
  using BpmConstraint = data::DataConstraint<double>;

  // The audio-thread part: the host-transport listener, the host-parameter handlers of the audio
  // thread and the commands the message thread sends.
  class Audio : public HostTransport::Audio::Listener, public SamplerController::BlockStartHook {
   public:
    Audio(SourceSongConnection& connection, SamplerController& controller);

    // The transport (inside the block's transport update): recorded for the block start.
    void OnTempoChanged(double bpm) override;
    void OnPlayStateChanged(bool playing) override;
    // The start of the controller's block: the recorded tempo becomes the voices' sync tempo; a
    // recorded host stop ends every sounding voice at once, when something plays; reports that
    // waited for room go out.
    void OnBlockStart() override;

    // Commands from the message thread.
    void ReapplySongSpeed();
    void ApplyKeyShift(double semitones);
    void SetBpmConstraint(std::shared_ptr<const BpmConstraint> constraint);

    // Host-parameter handlers (values in the parameters' own units; "SOURCE_SONG_BPM" 0 … 1).
    void OnHostDetune(float cents);
    void OnHostKeySemitoneOffset(float semitones);
    void OnHostBpm(float normalised);
    void OnPlaySourceSong(float value, float previous);
    void OnGlideDuration(float seconds);
    void OnGlideMode(float mode);

   private:
    friend class SourceSongConnection;
    void SetKeyShiftFromHostBpm(double bpm);
    audio::Sampler& GetSampler();

    SourceSongConnection* connection_;
    std::shared_ptr<const BpmConstraint> bpmConstraint_;
    // What the transport told since the last block start: a tempo (0 none) and a host stop.
    std::atomic<double> pendingTempo_{0.0};
    std::atomic<bool> pendingStop_{false};
    // Reports to the message half: one slot per model value or call.
    PendingReportTable reports_;
    PendingReport<SourceSongConnection, data::DataValue<int>*, int>* keySemitonesReport_;
    PendingReport<SourceSongConnection, data::DataValue<double>*, double>* keyCentsReport_;
    PendingReport<SourceSongConnection, data::DataValue<double>*, double>* bpmReport_;
    PendingReport<SourceSongConnection, data::DataValue<double>*, double>* speedReport_;
    LatestValueReport<SourceSongConnection, data::DataValue<double>*, double>* glideDurationReport_;
    LatestValueReport<SourceSongConnection, data::DataValue<audio::GlideMode>*, audio::GlideMode>*
        glideModeReport_;
    PendingReport<SourceSongConnection, double>* hostKeyShiftReport_;
  };

  // Message thread, while the controller connects: reads the song, gives "BPM" its range when it
  // has none, queues slot 32's start and end, makes the model and message-thread host
  // registrations (each model callback runs once at once) and ends the queued commands with
  // ReapplySongSpeed. The controller's host parameters, undo history and identity are used.
  SourceSongConnection(model::SourceSong& song, model::SlicePalette& palette,
                       SamplerController& controller);
  ~SourceSongConnection() override;

  // Message thread, once the pads' connections are listed: the audio-thread host parameters.
  void BindAudioParameters();
  // The model is going first: every registration ends now, and no report writes into it again.
  void Detach() override;

  // Run by the reports of the audio part: the write without an undo step, under the connection's
  // identity.
  template <typename T>
  void SetModelValue(data::DataValue<T>* value, T content);
  // Run by the audio part's key handlers: the key shift the host set, with its derived tempo.
  void ApplyHostKeyShift(double semitones);

  // The rules (message thread).
  void SetSongSpeed(double speed);
  void UpdatePlaybackSpeed();
  void SetOriginalBpm(double bpm);
  void SetBpmFromKeyShift(double semitones);
  void SetKeyShiftFromBpm(double bpm);
  void SetVornActive(bool vorn);
  void OnPitchShiftingMethodChanged(audio::PitchShiftingMethod method);
  std::unique_ptr<BpmConstraint> MakeBpmConstraint(bool vorn, double originalBpm) const;
  void UpdateBpmConstraint(bool vorn, double originalBpm);
  void BindBeatgridSources(bool editMode);
  void SetTempoMapText(const std::string& text, bool applyInitialTempo);

  double GetKeyShift() const { return keySemitones.load() + keyCents.load() / 100.0; }
  bool IsSyncedToHost() const { return syncToHost_.load(); }
  double GetOriginalBpm() const { return originalBpm_.load(); }
  double GetKeyShiftMinimum() const { return keyShiftMinimum_; }
  double GetKeyShiftMaximum() const { return keyShiftMaximum_; }
  const data::CallerID& GetCallerId() const { return callerId_; }

  Audio& GetAudio() { return audio_; }

  // Splits a key shift into whole semitones and cents within −50 … 50.
  static void SplitKeyShift(double semitones, int& whole, double& cents);

 private:
  // The key shift that a tempo implies, clamped to the key's range.
  double KeyShiftOfBpm(double bpm) const;
  bool IsReplaying() const;
  void OnKeyChanged();
  void OnBpmChanged(double bpm);
  void OnHostSyncToHost(float value);
  void OnHostSeek(float percent);
  void OnTappingTempoMap(const std::string& text);
  // The song's host parameters, looked up once (an id the adapter lacks is logged once and
  // skipped).
  enum HostParameter : std::size_t {
    PLAY = 0,
    KEY_SEMITONE_OFFSET,
    DETUNE,
    BPM,
    SYNC_TO_HOST,
    SEEK,
    GLIDE_DURATION,
    GLIDE_MODE,
    kHostParameterCount
  };
  void BindParameter(HostParameter parameter, PluginParameter::CallbackThread thread,
                     PluginParameter::Callback callback);
  void SetParameter(HostParameter parameter, float value);
  ThreadSegment& AudioQueue() { return controller_->GetAudio(); }
  template <typename... Args>
  void PushSampler(void (SamplerController::Audio::*function)(Args...), Args... args);

  Audio audio_;
  model::SourceSong* song_;
  model::SlicePalette* palette_;
  SamplerController* controller_;
  std::array<PluginParameter*, kHostParameterCount> hostParameters_{};
  data::ActionList* actionList_;

  std::atomic<bool> syncToHost_;
  std::atomic<double> originalBpm_;
  std::atomic<double> bpmMultiplier_;
  double keyShiftMinimum_;
  double keyShiftMaximum_;

  std::vector<std::unique_ptr<data::CallbackHandleBase>> tempoMapBinding_;
  std::vector<std::unique_ptr<data::CallbackHandleBase>> originalBpmBinding_;
  std::string tempoMapText_;
  // Set while the BPM range is updated or a key is derived from a tempo: a nested call of either
  // is dropped (the range update logs it).
  bool updating_ = false;
  bool detached_ = false;
  std::vector<std::unique_ptr<data::CallbackHandleBase>> handles_;
  data::CallerID callerId_;
};

}  // namespace corvane::quillfin::engine
