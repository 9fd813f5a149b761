/*
 * Couples the song's key, BPM and playback speed to one another and passes them to the sampler,
 * from two sides. On the message thread, model callbacks store a value in an atomic, derive the
 * dependent ones and push commands to the audio queue. On the audio thread, host parameters change
 * the sampler first and then post reports that bring the model into line later. Writes made here
 * carry callerId_, so their consequences are carried out by direct calls. BindAudioParameters has
 * to wait until sliceConnections is filled, since the audio handlers walk it.
 */
#include "corvane/engine/source_song_connection.h"

#include <cmath>
#include <limits>
#include <utility>

#include "corvane/data/action_list.h"
#include "corvane/engine/slice_connection.h"
#include "corvane/log/channels.h"
#include "corvane/log/log.h"
#include "corvane/model/auto_set_mode.h"
#include "corvane/model/slice.h"
#include "corvane/model/slice_palette.h"
#include "corvane/model/source_song.h"
#include "corvane/thread/command_queue.h"

namespace corvane::quillfin::engine {
namespace {

using audio::StandardSampleDefinition;
using CallbackThread = PluginParameter::CallbackThread;

constexpr int kSong = SamplerController::kSongSlot;
// Report slots of the audio part: two key values, BPM, speed, two glide values, the host key.
constexpr std::size_t kReportSlots = 7;

// Marks a scope as running; a nested entry finds the mark and is refused.
class ReentryGuard : private corvane::noncopyable {
 public:
  explicit ReentryGuard(bool& flag) : flag_(&flag), entered_(!flag) {
    if (entered_) *flag_ = true;
  }
  ~ReentryGuard() {
    if (entered_) *flag_ = false;
  }
  bool Entered() const { return entered_; }

 private:
  bool* flag_;
  bool entered_;
};

// The speed of a tempo against the song's own; 1 when either is not positive.
double SpeedOf(double bpm, double originalBpm) {
  return bpm > 0.0 && originalBpm > 0.0 ? bpm / originalBpm : 1.0;
}

}  // namespace

// ---- helpers ----

void SamplerController::SourceSongConnection::SplitKeyShift(double semitones, int& whole,
                                                            double& cents) {
  // Rounds to the nearest semitone so that cents stay within -50 to 50: 2.75 is cut to 2 and 75
  // cents, then becomes 3 and -25; -2.75 becomes -3 and 25. Exactly 50 cents stay as they are, so
  // 2.5 gives 2 and 50. The sum of both parts is the same before and after the step.
  whole = static_cast<int>(std::trunc(semitones));
  cents = (semitones - whole) * 100.0;
  if (cents > 50.0) {
    whole += 1;
    cents -= 100.0;
  } else if (cents < -50.0) {
    whole -= 1;
    cents += 100.0;
  }
}

double SamplerController::SourceSongConnection::KeyShiftOfBpm(double bpm) const {
  // An octave is a factor of two: 240 BPM on a 120 BPM song gives 12 semitones, 60 gives -12. A
  // tempo or original that is not positive counts as speed 1, thus shift 0 before the limits. The
  // clamp keeps the result within what the two key values can hold together.
  double k = 12.0 * std::log2(SpeedOf(bpm, originalBpm_.load()));
  if (k <= keyShiftMinimum_) k = keyShiftMinimum_;
  if (k > keyShiftMaximum_) k = keyShiftMaximum_;
  return k;
}

bool SamplerController::SourceSongConnection::IsReplaying() const {
  // Callers ask this before deriving key from tempo or tempo from key, so that values put back by
  // a replay are not overwritten by computed ones. Without an action list the answer is false.
  return actionList_ != nullptr && actionList_->IsReplaying();
}

template <typename... Args>
void SamplerController::SourceSongConnection::PushSampler(
    void (SamplerController::Audio::*function)(Args...), Args... args) {
  AudioQueue().Push(function, &controller_->GetAudio(), args...);
}

void SamplerController::SourceSongConnection::BindParameter(HostParameter parameter,
                                                            CallbackThread thread,
                                                            PluginParameter::Callback callback) {
  if (PluginParameter* host = hostParameters_[parameter])
    host->AddCallback(handles_, std::move(callback), thread);
}

void SamplerController::SourceSongConnection::SetParameter(HostParameter parameter, float value) {
  if (PluginParameter* host = hostParameters_[parameter]) host->SetValue(value);
}

// ---- construction ----

SamplerController::SourceSongConnection::SourceSongConnection(model::SourceSong& song,
                                                              model::SlicePalette& palette,
                                                              SamplerController& controller)
    : audio_(*this, controller),
      song_(&song),
      palette_(&palette),
      controller_(&controller),

      actionList_(controller.GetActionList()),
      syncToHost_(song.syncToHost.Get()),
      originalBpm_(song.originalBpm.Get()),
      bpmMultiplier_(song.bpmMultiplier.Get()),
      keyShiftMinimum_(song.keySemitoneOffset.GetConstraint()->GetMinimum() +
                       song.keyCentOffset.GetConstraint()->GetMinimum() / 100.0),
      keyShiftMaximum_(song.keySemitoneOffset.GetConstraint()->GetMaximum() +
                       song.keyCentOffset.GetConstraint()->GetMaximum() / 100.0) {
  if (PluginParameterAdapter* adapter = controller.GetParameterAdapter()) {
    // The ids fill hostParameters_ by position, so their order has to match the HostParameter
    // enumerators that BindParameter and SetParameter index with.
    const std::array<const char*, kHostParameterCount> ids = {
        parameter_id::kPlaySourceSong,       parameter_id::kSourceSongKeySemitoneOffset,
        parameter_id::kSourceSongDetune,     parameter_id::kSourceSongBpm,
        parameter_id::kSourceSongSyncToHost, parameter_id::kSourceSongSeek,
        parameter_id::kGlideDuration,        parameter_id::kGlideMode};
    for (std::size_t i = 0; i < ids.size(); ++i) hostParameters_[i] = adapter->GetParameter(ids[i]);
  }
  // The atomics are filled before the registrations, because AddCallback calls its callback once
  // straight away: the cents callback comes before the semitone one, and the key shift it computes
  // needs both halves.
  vornActive.store(song.pitchShiftingMethod.Get() == audio::PitchShiftingMethod::VORN);
  keySemitones.store(song.keySemitoneOffset.Get());
  keyCents.store(song.keyCentOffset.Get());
  length.store(song.length.Get());
  // Bringing the model into line with the song's method, key and tempo is nobody's action: it
  // leaves no undo step.
  const data::ScopedRecordingPause connecting(actionList_);
  if (song.bpm.GetConstraint() == nullptr)
    song.bpm.SetConstraint(MakeBpmConstraint(vornActive.load(), originalBpm_.load()));
  {
    // One transaction, so the sampler does not run a block with the new start and the old end.
    thread::ScopedTransaction transaction(AudioQueue().GetQueue());
    PushSampler<int, Parameter, double>(&SamplerController::Audio::SetSampleParameter, kSong,
                                        StandardSampleDefinition::START_POSITION, 0.0);
    PushSampler<int, Parameter, double>(&SamplerController::Audio::SetSampleParameter, kSong,
                                        StandardSampleDefinition::END_POSITION, song.length.Get());
  }

  // The registrations in their order; the audio thread's host parameters follow once the pads
  // are listed (BindAudioParameters).
  song.playheadPosition.AddCallback(
      handles_,
      [this](const double& seconds) {
        // This callback is registered under the controller's identity, not callerId_, so a
        // position written here under callerId_, such as a host seek, still leads to Seek.
        AudioQueue().Push(&SamplerController::Audio::Seek, &controller_->GetAudio(), seconds,
                          song_->isScrubbing.Get());
      },
      &controller.GetCallerId());
  song.isScrubbing.AddCallback(
      handles_,
      [this](const bool&) {
        song_->playheadPosition.Set(song_->playheadPosition.Get(), &callerId_);
      },
      &callerId_);
  song.keyCentOffset.AddCallback(
      handles_,
      [this](const double& cents) {
        // Stored before OnKeyChanged, which reads the key shift back from the atomics; the
        // semitone callback keeps the same order.
        keyCents.exchange(cents);
        OnKeyChanged();
        SetParameter(DETUNE, static_cast<float>(cents));
      },
      &callerId_);
  song.playbackSpeed.AddCallback(
      handles_, [this](const double& speed) { SetSongSpeed(speed); }, &callerId_);
  song.length.AddCallback(
      handles_, [this](const double& seconds) { length.exchange(seconds); }, &callerId_);
  song.bpm.AddCallback(
      handles_, [this](const double& bpm) { OnBpmChanged(bpm); }, &callerId_);
  song.tappingTempoMap.AddCallback(
      handles_, [this](const std::string& text) { OnTappingTempoMap(text); }, &callerId_);
  song.beatgridEditModeOn.AddCallback(
      handles_, [this](const bool& editMode) { BindBeatgridSources(editMode); }, &callerId_);
  BindParameter(SYNC_TO_HOST, CallbackThread::Main,
                [this](float value, float) { OnHostSyncToHost(value); });
  song.syncToHost.AddCallback(
      handles_,
      [this](const bool& sync) {
        syncToHost_.exchange(sync);
        PushSampler<bool>(&SamplerController::Audio::SetSync, sync);
        UpdatePlaybackSpeed();
        SetParameter(SYNC_TO_HOST, sync ? 1.0f : 0.0f);
      },
      &callerId_);
  song.bpmMultiplier.AddCallback(
      handles_,
      [this](const double& multiplier) {
        bpmMultiplier_.exchange(multiplier);
        UpdatePlaybackSpeed();
      },
      &callerId_);
  song.keySemitoneOffset.AddCallback(
      handles_,
      [this](const int& semitones) {
        keySemitones.exchange(semitones);
        OnKeyChanged();
        SetParameter(KEY_SEMITONE_OFFSET, static_cast<float>(semitones));
      },
      &callerId_);
  BindParameter(SEEK, CallbackThread::Main, [this](float percent, float) { OnHostSeek(percent); });
  song.glideDuration.AddCallback(
      handles_,
      [this](const double& seconds) {
        PushSampler<double>(&SamplerController::Audio::SetGlideDuration, seconds);
        SetParameter(GLIDE_DURATION, static_cast<float>(seconds));
      },
      &callerId_);
  song.glideMode.AddCallback(
      handles_,
      [this](const audio::GlideMode& mode) {
        PushSampler<audio::GlideMode>(&SamplerController::Audio::SetGlideMode, mode);
        SetParameter(GLIDE_MODE, static_cast<float>(mode));
      },
      &callerId_);
  song.pitchShiftingMethod.AddCallback(
      handles_,
      [this](const audio::PitchShiftingMethod& method) { OnPitchShiftingMethodChanged(method); },
      &callerId_);

  AudioQueue().Push(&Audio::ReapplySongSpeed, &audio_);
  // Comes last: from here on the audio thread may call audio_ at a block start, so what it reads
  // must be in place.
  controller_->SetBlockStartHook(&audio_);
}

SamplerController::SourceSongConnection::~SourceSongConnection() {
  controller_->SetBlockStartHook(nullptr);
  Detach();
}

void SamplerController::SourceSongConnection::Detach() {
  // Reports already on their way to the message thread can still run after this; the flag makes
  // SetModelValue and ApplyHostKeyShift drop them. Clearing handles_ ends the host registrations
  // as well as the model's, since both are kept there.
  detached_ = true;
  handles_.clear();
  tempoMapBinding_.clear();
  originalBpmBinding_.clear();
}

void SamplerController::SourceSongConnection::BindAudioParameters() {
  // Each acts only once the controller's engine renders (the blocks before are another engine's).
  const auto gated = [this](void (Audio::*handler)(float)) {
    return [this, handler](float value, float) {
      if (controller_->GetAudio().HasStarted()) (audio_.*handler)(value);
    };
  };
  BindParameter(DETUNE, CallbackThread::Audio, gated(&Audio::OnHostDetune));
  BindParameter(BPM, CallbackThread::Audio, gated(&Audio::OnHostBpm));
  BindParameter(PLAY, CallbackThread::Audio, [this](float value, float previous) {
    if (controller_->GetAudio().HasStarted()) audio_.OnPlaySourceSong(value, previous);
  });
  BindParameter(KEY_SEMITONE_OFFSET, CallbackThread::Audio, gated(&Audio::OnHostKeySemitoneOffset));
  BindParameter(GLIDE_DURATION, CallbackThread::Audio, gated(&Audio::OnGlideDuration));
  BindParameter(GLIDE_MODE, CallbackThread::Audio, gated(&Audio::OnGlideMode));
}

// ---- model callbacks and message-thread host parameters ----

void SamplerController::SourceSongConnection::OnKeyChanged() {
  const double k = GetKeyShift();
  // Without VORN pitch and speed change together, so a new key sets the tempo: 12 semitones up on
  // a 120 BPM song give 240. With VORN the tempo stays as it is and just the pitch command goes
  // out.
  if (!vornActive.load() && !IsReplaying()) SetBpmFromKeyShift(k);
  AudioQueue().Push(&Audio::ApplyKeyShift, &audio_, k);
}

void SamplerController::SourceSongConnection::OnBpmChanged(double bpm) {
  // The reverse coupling: 60 BPM on a 120 BPM song sets the key to -12 semitones, if the key range
  // allows it. The speed is updated with or without VORN.
  if (!vornActive.load() && !IsReplaying()) SetKeyShiftFromBpm(bpm);
  UpdatePlaybackSpeed();
  // The host keeps BPM as a position within the constraint's range, not in beats; OnHostBpm turns
  // it back with Denormalise. The same tempo can therefore have another host value once the range
  // changes.
  const BpmConstraint* constraint = song_->bpm.GetConstraint();
  SetParameter(BPM, constraint != nullptr ? static_cast<float>(constraint->Normalise(bpm)) : 0.0f);
}

void SamplerController::SourceSongConnection::OnTappingTempoMap(const std::string& text) {
  if (text.empty()) return;
  std::unique_ptr<musical_theory::TempoMap> parsed = model::SourceSong::ParseTempoMap(text);
  // Text that does not parse leaves map null, and the null still goes to the sampler; empty text
  // has returned above and changes nothing there. KeepAlive retains a reference, so the audio
  // thread does not free the map when it lets go.
  std::shared_ptr<const musical_theory::TempoMap> map;
  if (parsed) map = controller_->KeepAlive(std::move(parsed));
  PushSampler<std::shared_ptr<const musical_theory::TempoMap>>(
      &SamplerController::Audio::SetMetronomeTempoMap, map);
}

void SamplerController::SourceSongConnection::OnHostSyncToHost(float value) {
  data::ScopedRecordingPause hostWrite(actionList_);
  const bool sync = value > 0.5f;
  syncToHost_.exchange(sync);
  PushSampler<bool>(&SamplerController::Audio::SetSync, sync);
  // The write does not come back through the syncToHost callback, which is why the flag, the
  // sampler and the speed are handled here by hand.
  song_->syncToHost.Set(sync, &callerId_);
  UpdatePlaybackSpeed();
}

void SamplerController::SourceSongConnection::OnHostSeek(float percent) {
  data::ScopedRecordingPause hostWrite(actionList_);
  const float fraction = percent / 100.0f;
  song_->playheadPosition.Set(fraction * song_->length.Get(), &callerId_);
}

template <typename T>
void SamplerController::SourceSongConnection::SetModelValue(data::DataValue<T>* value, T content) {
  if (detached_) return;
  data::ScopedRecordingPause hostWrite(actionList_);
  value->Set(std::move(content), &callerId_);
}

template void SamplerController::SourceSongConnection::SetModelValue<int>(data::DataValue<int>*,
                                                                          int);
template void SamplerController::SourceSongConnection::SetModelValue<double>(
    data::DataValue<double>*, double);
template void SamplerController::SourceSongConnection::SetModelValue<audio::GlideMode>(
    data::DataValue<audio::GlideMode>*, audio::GlideMode);

void SamplerController::SourceSongConnection::ApplyHostKeyShift(double semitones) {
  if (detached_) return;
  data::ScopedRecordingPause hostWrite(actionList_);
  // The host handlers pitched the slots before posting this report. What is left is the BPM,
  // derived here from the full shift, because the other report carries just the half that changed.
  if (!vornActive.load() && !IsReplaying()) SetBpmFromKeyShift(semitones);
  AudioQueue().Push(&Audio::ApplyKeyShift, &audio_, semitones);
}

// ---- tempo, key and BPM rules ----

void SamplerController::SourceSongConnection::SetSongSpeed(double speed) {
  songSpeed.exchange(speed);
  PushSampler<int, Parameter, double>(&SamplerController::Audio::SetSampleParameter, kSong,
                                      StandardSampleDefinition::PLAYBACK_SPEED, speed);
  // A pad's speed is its own times the song's: 1.5 on a song at 0.8 plays at 1.2. Pads without a
  // slice have nothing to scale.
  for (SliceConnection* link : sliceConnections) {
    if (link->GetSlice() == nullptr) continue;
    PushSampler<int, Parameter, double>(&SamplerController::Audio::SetSampleParameter,
                                        link->GetPad(), StandardSampleDefinition::PLAYBACK_SPEED,
                                        link->GetSlice()->playbackSpeed.Get() * speed);
  }
}

void SamplerController::SourceSongConnection::UpdatePlaybackSpeed() {
  // Under host sync the multiplier alone is the speed, and the host's tempo reaches the sampler
  // separately through SetSyncBpm. Otherwise 126 BPM on a 120 BPM song gives 1.05.
  const double speed =
      syncToHost_.load() ? bpmMultiplier_.load() : SpeedOf(song_->bpm.Get(), originalBpm_.load());
  if (song_->playbackSpeed.Get() == speed) return;
  song_->playbackSpeed.Set(speed, &callerId_);
  SetSongSpeed(speed);
}

void SamplerController::SourceSongConnection::SetBpmFromKeyShift(double semitones) {
  const double original = originalBpm_.load();
  // Without a positive original there is no base to scale, so the BPM stays. Otherwise -12
  // semitones on 120 give 60; this is the inverse of KeyShiftOfBpm inside its limits.
  if (original <= 0.0) return;
  song_->bpm.Set(original * std::exp2(semitones / 12.0), &callerId_);
  UpdatePlaybackSpeed();
}

void SamplerController::SourceSongConnection::SetKeyShiftFromBpm(double bpm) {
  // The mark is shared with UpdateBpmConstraint: a BPM change that arises while the range is being
  // replaced leaves the key alone, so SetBpmFromKeyShift can then work out the tempo from an
  // unchanged key.
  ReentryGuard guard(updating_);
  if (!guard.Entered()) return;
  const double k = KeyShiftOfBpm(bpm);
  int semitones = 0;
  double cents = 0.0;
  SplitKeyShift(k, semitones, cents);
  keySemitones.exchange(semitones);
  keyCents.exchange(cents);
  song_->keySemitoneOffset.Set(semitones, &callerId_);
  song_->keyCentOffset.Set(cents, &callerId_);
  AudioQueue().Push(&Audio::ApplyKeyShift, &audio_, k);
}

void SamplerController::SourceSongConnection::SetOriginalBpm(double bpm) {
  if (bpm != originalBpm_.load()) {
    originalBpm_.exchange(bpm);
    if (!vornActive.load()) {
      // The range is rebuilt before the tempo is set, because it is scaled to the original. Going
      // from 120 to 90 at shift 0 needs the new range first, then BPM 90, which keeps the speed at
      // 1 without host sync. With VORN a BPM of 120 would stay and the speed become 1.33.
      UpdateBpmConstraint(false, bpm);
      if (!IsReplaying()) SetBpmFromKeyShift(GetKeyShift());
    }
    UpdatePlaybackSpeed();
  }
  // Edit mode has its own original BPM, so the write goes to the value in force. The comparison
  // spares the write when that value's own callback brought the number here.
  data::DataValue<double>& inForce =
      song_->beatgridEditModeOn.Get() ? song_->editModeOriginalBpm : song_->originalBpm;
  if (inForce.Get() != bpm) inForce.Set(bpm, &callerId_);
}

std::unique_ptr<SamplerController::SourceSongConnection::BpmConstraint>
SamplerController::SourceSongConnection::MakeBpmConstraint(bool vorn, double originalBpm) const {
  // With VORN, or with an original BPM of 0, the tempo is not tied to the key range. Otherwise the
  // ends are the tempos at the key limits: limits of -12 and 12 semitones turn 120 BPM into 60 to
  // 240.
  double minimum = 1.0, maximum = 999.0;
  if (!vorn && originalBpm != 0.0) {
    minimum = originalBpm * std::exp2(keyShiftMinimum_ / 12.0);
    maximum = originalBpm * std::exp2(keyShiftMaximum_ / 12.0);
  }
  auto constraint =
      std::make_unique<BpmConstraint>(minimum, maximum, data::NormalisationCurve::LINEAR);
  constraint->SetOrigin(minimum);
  constraint->SetExponent(0.0);
  return constraint;
}

void SamplerController::SourceSongConnection::UpdateBpmConstraint(bool vorn, double originalBpm) {
  ReentryGuard guard(updating_);
  if (!guard.Entered()) {
    CORVANE_LOG(ERROR, log::Engine)
        << "Current BPM constraint update loop detected. This is not expected.";
    return;
  }
  // Two equal constraints are made: the model owns one and the audio part reads the other, so the
  // audio thread does not touch the model's object.
  song_->bpm.SetConstraint(MakeBpmConstraint(vorn, originalBpm));
  std::shared_ptr<const BpmConstraint> forAudio =
      controller_->KeepAlive(MakeBpmConstraint(vorn, originalBpm));
  AudioQueue().Push(&Audio::SetBpmConstraint, &audio_, forAudio);
  // The BPM parameter now means another range: the host re-reads every parameter's display.
  if (PluginParameter* parameter = hostParameters_[BPM]) parameter->RequestHostDisplayRefresh();
  song_->BpmConstraintChangedCallbacks.Invoke(nullptr);
}

void SamplerController::SourceSongConnection::SetVornActive(bool vorn) {
  // The flag comes first, as callbacks set off by the steps below test it. Leaving VORN gives the
  // key precedence: the range is rebuilt, the tempo recomputed from the key, then the stretch of
  // the filled pads from their key shifts. Entering VORN derives nothing.
  vornActive.exchange(vorn);
  UpdateBpmConstraint(vorn, originalBpm_.load());
  if (!vorn) SetBpmFromKeyShift(GetKeyShift());
  for (SliceConnection* link : sliceConnections) {
    if (link->GetSlice() != nullptr && !vornActive.load() && !IsReplaying())
      link->SetStretchFromKeyShift(link->GetSlice()->keySemitoneOffset.Get());
  }
}

void SamplerController::SourceSongConnection::OnPitchShiftingMethodChanged(
    audio::PitchShiftingMethod method) {
  switch (method) {
    case audio::PitchShiftingMethod::VORN:
      SetVornActive(true);
      break;
    case audio::PitchShiftingMethod::RESAMPLER:
      CORVANE_LOG(ERROR, log::Engine) << "Unsupported pitch shifting method: RESAMPLER";
      SetVornActive(false);
      break;
    case audio::PitchShiftingMethod::RESAMPLER_WITH_KEY_PRECENDENCE:
      SetVornActive(false);
      break;
    default:
      break;  // the sampler still hears of it; the coupling stays as it was
  }
  PushSampler<audio::PitchShiftingMethod>(&SamplerController::Audio::SetPitchShiftingMethod,
                                          method);
}

// ---- tempo maps and the original BPM ----

void SamplerController::SourceSongConnection::BindBeatgridSources(bool editMode) {
  // The new registrations replace the old ones only after their first call.
  std::vector<std::unique_ptr<data::CallbackHandleBase>> tempoMap, originalBpm;
  if (editMode) {
    song_->editModeTempoMap.AddCallback(
        tempoMap, [this](const std::string& text) { SetTempoMapText(text, !IsReplaying()); },
        &callerId_);
    song_->editModeOriginalBpm.AddCallback(
        originalBpm, [this](const double& bpm) { SetOriginalBpm(bpm); }, &callerId_);
  } else {
    // The first call merely loads the stored map, so taking up a song or leaving edit mode keeps
    // the stored original BPM instead of replacing it with the map's first tempo. The flag is held
    // by pointer because the lambda's call operator is const. In edit mode the first text does
    // apply.
    auto first = std::make_shared<bool>(true);
    song_->tempoMap.AddCallback(
        tempoMap,
        [this, first](const std::string& text) {
          const bool apply = !*first && !IsReplaying();
          *first = false;
          SetTempoMapText(text, apply);
        },
        &callerId_);
    song_->originalBpm.AddCallback(
        originalBpm, [this](const double& bpm) { SetOriginalBpm(bpm); }, &callerId_);
  }
  tempoMapBinding_ = std::move(tempoMap);
  originalBpmBinding_ = std::move(originalBpm);
}

void SamplerController::SourceSongConnection::SetTempoMapText(const std::string& text,
                                                              bool applyInitialTempo) {
  // Set before the comparison, so the two modes follow whether there is a map even when the text
  // is the same as last time.
  palette_->SetAutoSetModeEnabled(model::AutoSetMode::FIND_SAMPLES, !text.empty(), callerId_);
  palette_->SetAutoSetModeEnabled(model::AutoSetMode::SLICER, !text.empty(), callerId_);
  if (text == tempoMapText_) return;
  tempoMapText_ = text;
  std::unique_ptr<musical_theory::TempoMap> parsed = model::SourceSong::ParseTempoMap(text);
  tempoMap.reset();
  if (parsed) tempoMap = controller_->KeepAlive(std::move(parsed));
  if (applyInitialTempo && tempoMap) SetOriginalBpm(tempoMap->GetInitialTempo());
  PushSampler<std::shared_ptr<const musical_theory::TempoMap>>(
      &SamplerController::Audio::SetTempoMap, tempoMap);
}

// ---- the audio part ----

SamplerController::SourceSongConnection::Audio::Audio(SourceSongConnection& connection,
                                                      SamplerController& controller)
    : connection_(&connection), reports_(controller.GetMain().GetQueue(), kReportSlots) {
  // The reports are added on construction, so that the audio thread later just posts to existing
  // slots. A further one means raising kReportSlots.
  SourceSongConnection* c = &connection;
  keySemitonesReport_ =
      &reports_.Add(&SamplerController::SourceSongConnection::SetModelValue<int>, c);
  keyCentsReport_ =
      &reports_.Add(&SamplerController::SourceSongConnection::SetModelValue<double>, c);
  bpmReport_ = &reports_.Add(&SamplerController::SourceSongConnection::SetModelValue<double>, c);
  speedReport_ = &reports_.Add(&SamplerController::SourceSongConnection::SetModelValue<double>, c);
  // The glide values stand alone: a newer one replaces one still waiting. The key and BPM values
  // go out with each post, since they reach the model in pairs (BPM with speed, semitones with
  // cents) within one flush.
  glideDurationReport_ =
      &reports_.AddLatest(&SamplerController::SourceSongConnection::SetModelValue<double>, c);
  glideModeReport_ = &reports_.AddLatest(
      &SamplerController::SourceSongConnection::SetModelValue<audio::GlideMode>, c);
  hostKeyShiftReport_ =
      &reports_.Add(&SamplerController::SourceSongConnection::ApplyHostKeyShift, c);
}

audio::Sampler& SamplerController::SourceSongConnection::Audio::GetSampler() {
  return connection_->controller_->GetAudio().GetSampler();
}

void SamplerController::SourceSongConnection::Audio::OnTempoChanged(double bpm) {
  // Zero stands for no news: OnBlockStart takes the value and puts 0 back, so a tempo of 0 or less
  // is ignored, and of several changes between two blocks the last one counts.
  pendingTempo_.exchange(bpm);
}

void SamplerController::SourceSongConnection::Audio::OnPlayStateChanged(bool playing) {
  if (!playing) pendingStop_.exchange(true);
}

void SamplerController::SourceSongConnection::Audio::OnBlockStart() {
  audio::Sampler& sampler = GetSampler();
  const double tempo = pendingTempo_.exchange(0.0);
  if (tempo > 0.0) sampler.SetSyncBpm(tempo);
  // The stop request is taken before the second test, so one that arrives while nothing plays is
  // used up and cannot silence something started later.
  if (pendingStop_.exchange(false) &&
      connection_->controller_->GetAudio().GetLastPlayingSlot() != -1) {
    for (const std::unique_ptr<audio::Voice>& voice : sampler.GetVoices()) {
      const audio::Voice::VoiceImpl* impl = voice->GetImplementation();
      if (impl == nullptr || impl->GetState() == audio::Voice::VoiceImpl::IDLE) continue;
      voice->Stop(audio::Voice::StopMode::IMMEDIATE, 0.0f);
      sampler.CollectFinishedVoices();
    }
    sampler.ForgetHeldNotes();
  }
  reports_.Send();
}

void SamplerController::SourceSongConnection::Audio::ReapplySongSpeed() {
  // Reads the speed when the command runs, not when it was queued, so a later change is not undone
  // by an older number.
  GetSampler().SetSampleParameter(kSong, StandardSampleDefinition::PLAYBACK_SPEED,
                                  connection_->songSpeed.load());
}

void SamplerController::SourceSongConnection::Audio::ApplyKeyShift(double semitones) {
  audio::Sampler& sampler = GetSampler();
  sampler.SetSampleParameter(kSong, StandardSampleDefinition::PITCH_SEMITONE_OFFSET, semitones);
  // A filled pad gets its own shift plus the song's: -5 on a song at 3 plays at -2. GetKeyShift
  // reads an atomic, so the audio thread stays off the model; empty slots are skipped.
  for (SliceConnection* link : connection_->sliceConnections) {
    if (!sampler.FindSample(link->GetPad())) continue;
    sampler.SetSampleParameter(link->GetPad(), StandardSampleDefinition::PITCH_SEMITONE_OFFSET,
                               link->GetKeyShift() + semitones);
  }
}

void SamplerController::SourceSongConnection::Audio::SetBpmConstraint(
    std::shared_ptr<const BpmConstraint> constraint) {
  // The replaced one stays on the keep-alive list: this is never its last reference.
  bpmConstraint_ = std::move(constraint);
}

void SamplerController::SourceSongConnection::Audio::SetKeyShiftFromHostBpm(double bpm) {
  const double k = connection_->KeyShiftOfBpm(bpm);
  int semitones = 0;
  double cents = 0.0;
  SplitKeyShift(k, semitones, cents);
  connection_->keySemitones.exchange(semitones);
  connection_->keyCents.exchange(cents);
  ApplyKeyShift(k);
  model::SourceSong& song = *connection_->song_;
  // Semitones and cents travel in one transaction. Moving from 2.5 to 2.75 turns 2 and 50 into 3
  // and -25; split over two flushes, the model would show 3 and 50 for a while.
  // hostKeyShiftReport_ is left out, as the BPM is the source here and needs no recomputing.
  thread::ScopedTransaction transaction(connection_->controller_->GetMain().GetQueue());
  reports_.Post(*keySemitonesReport_, &song.keySemitoneOffset, semitones);
  reports_.Post(*keyCentsReport_, &song.keyCentOffset, cents);
}

void SamplerController::SourceSongConnection::Audio::OnHostDetune(float value) {
  const double cents = value;
  if (cents == connection_->keyCents.load()) return;
  connection_->keyCents.exchange(cents);
  const double k = connection_->GetKeyShift();
  ApplyKeyShift(k);
  reports_.Post(*keyCentsReport_, &connection_->song_->keyCentOffset, cents);
  // Posted after the cents so that the model's key is up to date when ApplyHostKeyShift derives
  // the BPM from the full shift.
  reports_.Post(*hostKeyShiftReport_, k);
}

void SamplerController::SourceSongConnection::Audio::OnHostKeySemitoneOffset(float value) {
  const int semitones = static_cast<int>(std::trunc(value));
  if (semitones == connection_->keySemitones.load()) return;
  connection_->keySemitones.exchange(semitones);
  const double k = connection_->GetKeyShift();
  ApplyKeyShift(k);
  reports_.Post(*keySemitonesReport_, &connection_->song_->keySemitoneOffset, semitones);
  reports_.Post(*hostKeyShiftReport_, k);
}

void SamplerController::SourceSongConnection::Audio::OnHostBpm(float value) {
  // Until a command from UpdateBpmConstraint has run there is no range to turn the host's position
  // into a tempo, so the value is dropped.
  if (!bpmConstraint_) return;
  const double bpm = bpmConstraint_->Denormalise(value);
  const bool vorn = connection_->vornActive.load();
  if (connection_->syncToHost_.load() && vorn) return;  // a synced VORN song ignores it
  const double speed = SpeedOf(bpm, connection_->originalBpm_.load());
  if (speed == connection_->songSpeed.load()) return;
  connection_->songSpeed.exchange(speed);
  audio::Sampler& sampler = GetSampler();
  sampler.SetSampleParameter(kSong, StandardSampleDefinition::PLAYBACK_SPEED, speed);
  {
    model::SourceSong& song = *connection_->song_;
    thread::ScopedTransaction transaction(connection_->controller_->GetMain().GetQueue());
    // BPM and speed are reported as a pair, because SetModelValue writes under callerId_ and
    // OnBpmChanged does not then work out the speed.
    reports_.Post(*bpmReport_, &song.bpm, bpm);
    reports_.Post(*speedReport_, &song.playbackSpeed, speed);
  }
  for (SliceConnection* link : connection_->sliceConnections) {
    if (!sampler.FindSample(link->GetPad())) continue;
    sampler.SetSampleParameter(link->GetPad(), StandardSampleDefinition::PLAYBACK_SPEED,
                               link->GetStretch() * speed);
  }
  if (!vorn) SetKeyShiftFromHostBpm(bpm);
}

void SamplerController::SourceSongConnection::Audio::OnPlaySourceSong(float value, float previous) {
  const float lo = std::min(value, previous), hi = std::max(value, previous);
  // Acts when the value crosses 0.5 in either direction: 0 to 1 and 1 to 0 both count, 0.6 to 1
  // does not. 0.5 itself belongs to the lower side, so 0 to 0.5 does nothing and 0.5 to 1 does.
  if (!(lo <= 0.5f && 0.5f < hi)) return;
  SamplerController::Audio& audio = connection_->controller_->GetAudio();
  if (audio.GetLastPlayingSlot() != -1) {
    GetSampler().StopAll(false);
  } else {
    audio.PadOn(kSong, 100.0f / 127.0f);
  }
}

void SamplerController::SourceSongConnection::Audio::OnGlideDuration(float value) {
  const double seconds = value;
  audio::Sampler& sampler = GetSampler();
  if (seconds == sampler.glideDuration) return;
  if (seconds >= 0.0) sampler.glideDuration = seconds;
  reports_.Post(*glideDurationReport_, &connection_->song_->glideDuration, seconds);
}

void SamplerController::SourceSongConnection::Audio::OnGlideMode(float value) {
  const auto mode = static_cast<audio::GlideMode>(static_cast<int>(value));
  audio::Sampler& sampler = GetSampler();
  if (mode == sampler.glideMode) return;
  // Voices begun under the old mode are stopped before the new one is set, so that they do not
  // carry on across the change.
  sampler.StopAll(false);
  sampler.glideMode = mode;
  reports_.Post(*glideModeReport_, &connection_->song_->glideMode, mode);
}

}  // namespace corvane::quillfin::engine
