#pragma once
// Joins one pad to its sampler slot and to its seven host parameters ("PAD_<n>_KEY_SHIFT",
// "_STRETCH", "_FILTER", "_LEVEL", "_ATTACK", "_RELEASE", "_REVERSE"), in both directions:
//   - a change of the bound slice's values becomes a parameter command for the slot (through
//     "SamplerController.Audio") and sets the matching host parameter;
//   - a host change arrives on the audio thread, is applied to the sampler at once and goes back
//     into the slice on the message thread, through the pending-report table, without an undo
//     step.
// The pad's pitch and speed sit on top of the source song's (its key offset and speed), key
// shift and stretch follow each other under the resampling methods, and a reversed slice always
// keeps its start after its end, in the model and in the sampler.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "corvane/audio/sampler/sample.h"
#include "corvane/core/noncopyable.h"
#include "corvane/data/data_connection.h"
#include "corvane/data/data_constraint.h"
#include "corvane/engine/extended_voice.h"
#include "corvane/engine/pending_reports.h"
#include "corvane/engine/plugin_parameter.h"
#include "corvane/engine/sampler_controller.h"

namespace corvane::quillfin::model {
class Slice;
class SourceSong;
}  // namespace corvane::quillfin::model

namespace corvane::quillfin::engine {

class SourceSongValues;

class SamplerController::SliceConnection : private corvane::noncopyable {
 public:
  // The pad's host parameters, in the order of their ids' kinds.
  enum HostParameter : std::int32_t {
    KEY_SHIFT = 0,
    STRETCH,
    FILTER,
    LEVEL,
    ATTACK,
    RELEASE,
    REVERSE,
    kHostParameterCount
  };
  // The ids' suffixes, in that order.
  static const std::array<const char*, kHostParameterCount> kHostParameterSuffixes;

  // The audio-thread part: what the message thread asks of the slot through the audio queue.
  class Audio {
   public:
    explicit Audio(SliceConnection& connection) : connection_(&connection) {}
    // Sets the slot's PlaybackSpeed to the stretch times the song's speed of this moment.
    void ApplyPlaybackSpeed();

   private:
    SliceConnection* connection_;
  };

  // Message thread, while the sampler controller connects: the report slots of the host-caused
  // writes are made here, before any block.
  SliceConnection(model::SourceSong& sourceSong, SamplerController& controller, int pad,
                  SourceSongValues& songValues, data::DataGroupFactory* groupFactory);
  ~SliceConnection();

  // Registers the seven host-parameter callbacks (audio thread); once.
  void BindHostParameters();
  // Binds the pad's slice, or none: each bind sends all nine values to the sampler and sets the
  // seven host parameters.
  void BindSlice(model::Slice* slice);
  // Lets go of the slice and of the song without a word (the model is going).
  void Detach();

  // Message thread, with a bound slice: the stretch that a key shift means under a resampling
  // method, written into the slice (joining the user's action) and sent to the slot.
  void SetStretchFromKeyShift(double key);

  // Audio thread, from the host callbacks: the slot's pitch or speed at once, the model later.
  void SetKeyShift(double semitones);
  void SetStretch(double factor);

  // Message thread, run from "SamplerController.Main": the host's values into the bound slice,
  // without an undo step.
  void StoreKeySemitoneOffset(double value);
  void StorePlaybackSpeed(double value);
  void StoreFilterFrequency(double value);
  void StoreLevel(double value);
  void StoreAttack(double value);
  void StoreRelease(double value);
  void StoreReverse(bool reversed);
  void StorePositions(double start, double end);

  int GetPad() const { return pad_; }
  model::Slice* GetSlice() const { return slice_; }
  double GetKeyShift() const { return keyShift_.load(); }
  double GetStretch() const { return stretch_.load(); }
  double GetFilterFrequency() const { return filterFrequency_.load(); }
  const data::CallerID& GetCallerId() const { return sliceHandles_.GetCallerID(); }
  Audio& GetAudio() { return audio_; }

 private:
  // Model callbacks (message thread).
  void OnKeySemitoneOffsetChanged(double value);
  void OnPlaybackSpeedChanged(double value);
  void OnReverseChanged(bool reversed);
  void OnStartPositionChanged(double value);
  void OnEndPositionChanged(double value);
  void OnLevelChanged(double value);
  void OnFilterFrequencyChanged(double value);
  void OnAttackChanged(double value);
  void OnReleaseChanged(double value);

  // Host callbacks (audio thread), with the value in the parameter's own units.
  void OnHostKeyShift(float value);
  void OnHostStretch(float value);
  void OnHostFilter(float value);
  void OnHostLevel(float value);
  void OnHostAttack(float value);
  void OnHostRelease(float value);
  void OnHostReverse(float value);
  // Whether the host may act on the slot now: this controller renders and the slot is filled.
  bool SlotIsLive() const;

  // The pitch the slot plays at for a pad key shift: the song's key plus the pad's.
  double PitchFor(double keyShift) const;
  double SongSpeed() const;
  // The end position the sampler gets: a slice of equal ends plays to the song's end, reversed
  // to its start.
  double EndFor(double start, double end, bool reversed) const;
  void Send(audio::StandardSampleDefinition::Parameter parameter, double value);
  void Send(ExtendedSampleDefinition::Parameter parameter, double value);
  // The host parameter set to the model's value; nothing without the parameter.
  void SetHostValue(HostParameter parameter, double value);
  // Writes into the bound slice under the connection's identity, recording suspended.
  template <typename Select, typename T>
  void StoreValue(Select select, T content);

  Audio audio_;
  model::SourceSong* sourceSong_;
  model::Slice* slice_ = nullptr;
  SamplerController* controller_;
  int pad_;
  SourceSongValues* songValues_;
  // The slice's "FilterFrequency" constraint as the factory's prototype has it, copied when the
  // connection is made, so the audio thread never reads the model.
  std::unique_ptr<data::DataConstraint<double>> filterConstraint_;
  std::atomic<double> keyShift_;
  std::atomic<double> stretch_;
  std::atomic<double> filterFrequency_;
  std::atomic<double> startPosition_{0.0};
  std::atomic<double> endPosition_{0.0};
  // The host parameters and the registrations on them, kept for the connection's life.
  std::array<PluginParameter*, kHostParameterCount> parameters_{};
  PluginParameter::HandleList parameterHandles_;
  // The registrations on the bound slice's values; its identity is the connection's.
  data::DataConnection sliceHandles_;
  // True while a bind calls the callbacks once: they send, they derive nothing.
  bool binding_ = false;
  // The host-caused writes, one report slot each.
  LatestValueReport<SliceConnection, double>* storeKeySemitoneOffset_;
  LatestValueReport<SliceConnection, double>* storePlaybackSpeed_;
  LatestValueReport<SliceConnection, double>* storeFilterFrequency_;
  LatestValueReport<SliceConnection, double>* storeLevel_;
  LatestValueReport<SliceConnection, double>* storeAttack_;
  LatestValueReport<SliceConnection, double>* storeRelease_;
  PendingReport<SliceConnection, bool>* storeReverse_;
  PendingReport<SliceConnection, double, double>* storePositions_;
};

}  // namespace corvane::quillfin::engine
