/*
 * Keeps one pad's slice in the model, its slot in the sampler and the host's automation parameters
 * in step. Model changes arrive in the On...Changed handlers, which queue sampler writes for the
 * audio half and set the host's values. Host changes arrive on the audio thread, write the sampler
 * directly and post reports, whose Store methods then write the model. Atomics carry the latest
 * key, stretch, filter and positions between the two sides, so the audio thread need not read the
 * slice. Key and stretch are derived from each other unless vornActive is set, and a reversed
 * slice is one whose start lies after its end.
 */
#include "corvane/engine/slice_connection.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "corvane/data/action_list.h"
#include "corvane/data/data_group.h"
#include "corvane/engine/source_song_values.h"
#include "corvane/model/slice.h"
#include "corvane/model/source_song.h"
#include "corvane/thread/transactional_fifo.h"

namespace corvane::quillfin::engine {
namespace {

using audio::StandardSampleDefinition;
using SliceConnection = SamplerController::SliceConnection;

// Stands for a value not yet seen. It differs from real settings, so the first comparison with one
// finds a change and lets it through.
constexpr double kUnset = std::numeric_limits<double>::max();

}  // namespace

// The order must match the HostParameter values and kHandlers in BindHostParameters, since one
// index serves the suffix, the handler and the stored parameter.
const std::array<const char*, SliceConnection::kHostParameterCount>
    SliceConnection::kHostParameterSuffixes = {
        parameter_id::kKeyShiftSuffix, parameter_id::kStretchSuffix, parameter_id::kFilterSuffix,
        parameter_id::kLevelSuffix,    parameter_id::kAttackSuffix,  parameter_id::kReleaseSuffix,
        parameter_id::kReverseSuffix};

void SliceConnection::Audio::ApplyPlaybackSpeed() {
  SliceConnection& c = *connection_;
  audio::Sampler& sampler = c.controller_->GetAudio().GetSampler();
  // A pad with no sample has no slot to set. Otherwise the speed is the product of both factors as
  // they stand when the call runs: stretch 1.5 at song speed 0.8 gives 1.2.
  if (!sampler.FindSample(c.pad_)) return;
  sampler.SetSampleParameter(c.pad_, StandardSampleDefinition::PLAYBACK_SPEED,
                             c.stretch_.load() * c.SongSpeed());
}

SliceConnection::SliceConnection(model::SourceSong& sourceSong, SamplerController& controller,
                                 int pad, SourceSongValues& songValues,
                                 data::DataGroupFactory* groupFactory)
    : audio_(*this),
      sourceSong_(&sourceSong),
      controller_(&controller),
      pad_(pad),
      songValues_(&songValues),
      keyShift_(2147483647.0),
      stretch_(kUnset),
      filterFrequency_(kUnset) {
  // The filter's constraint is copied from the slice prototype, because the audio thread needs it
  // to turn the host's normalised value into hertz without reading the model. If the factory,
  // prototype, value or constraint is absent, filterConstraint_ stays null and both conversions
  // give 0.
  if (groupFactory != nullptr) {
    if (const data::DataGroup* prototype = groupFactory->GetPrototype("slice")) {
      const auto* value =
          dynamic_cast<const data::DataValue<double>*>(prototype->FindDataValue("FilterFrequency"));
      if (value != nullptr && value->GetConstraint() != nullptr)
        filterConstraint_ = std::make_unique<data::DataConstraint<double>>(*value->GetConstraint());
    }
  }
  SamplerController::Audio& half = controller.GetAudio();
  // One value each: a newer host value replaces one still waiting. The reverse flag and the
  // positions reach the model together, in one flush, so each of their posts goes out.
  storeKeySemitoneOffset_ = &half.AddLatestReport(&SliceConnection::StoreKeySemitoneOffset, this);
  storePlaybackSpeed_ = &half.AddLatestReport(&SliceConnection::StorePlaybackSpeed, this);
  storeFilterFrequency_ = &half.AddLatestReport(&SliceConnection::StoreFilterFrequency, this);
  storeLevel_ = &half.AddLatestReport(&SliceConnection::StoreLevel, this);
  storeAttack_ = &half.AddLatestReport(&SliceConnection::StoreAttack, this);
  storeRelease_ = &half.AddLatestReport(&SliceConnection::StoreRelease, this);
  storeReverse_ = &half.AddReport(&SliceConnection::StoreReverse, this);
  storePositions_ = &half.AddReport(&SliceConnection::StorePositions, this);
}

SliceConnection::~SliceConnection() {
  // The host callbacks call into this object, so their handles go before the slice is let go.
  parameterHandles_.clear();
  Detach();
}

// Once slice_ is null, a report still waiting finds nothing to write, as the Store methods test
// for it.
void SliceConnection::Detach() {
  sliceHandles_.Handles().clear();
  slice_ = nullptr;
  sourceSong_ = nullptr;
}

// ---- model to sampler and host ----

double SliceConnection::PitchFor(double keyShift) const {
  // The song's cents and semitones add to the pad's own shift: 50 cents, 2 semitones and a shift
  // of 3 make 5.5.
  return songValues_->keyCents.load() / 100.0 + songValues_->keySemitones.load() + keyShift;
}

double SliceConnection::SongSpeed() const { return songValues_->songSpeed.load(); }

double SliceConnection::EndFor(double start, double end, bool reversed) const {
  // Equal positions mean that no end was chosen, so the slot runs to the song's edge. With both at
  // 10 and a length of 180, it ends at 180 forwards and at 0 reversed.
  if (end != start) return end;
  return reversed ? 0.0 : songValues_->length.load();
}

void SliceConnection::Send(StandardSampleDefinition::Parameter parameter, double value) {
  SamplerController::Audio& half = controller_->GetAudio();
  // SetSampleParameter is overloaded, so the cast names the version to queue; a bare member
  // pointer would be ambiguous.
  half.Push(static_cast<void (SamplerController::Audio::*)(int, StandardSampleDefinition::Parameter,
                                                           double)>(
                &SamplerController::Audio::SetSampleParameter),
            &half, pad_, parameter, value);
}

void SliceConnection::Send(ExtendedSampleDefinition::Parameter parameter, double value) {
  SamplerController::Audio& half = controller_->GetAudio();
  half.Push(static_cast<void (SamplerController::Audio::*)(int, ExtendedSampleDefinition::Parameter,
                                                           double)>(
                &SamplerController::Audio::SetSampleParameter),
            &half, pad_, parameter, value);
}

// Replaces the watched slice; null just unbinds. The old handles are cleared first, so that
// changes to the former slice no longer reach this pad.
void SliceConnection::BindSlice(model::Slice* slice) {
  sliceHandles_.Handles().clear();
  slice_ = slice;
  // Forgetting the former slice's values matters most for the filter: if both slices use 800,
  // OnFilterFrequencyChanged would otherwise see no change and send nothing.
  for (std::atomic<double>* value :
       {&keyShift_, &stretch_, &filterFrequency_, &startPosition_, &endPosition_})
    value->store(kUnset);
  if (slice == nullptr) return;

  const data::CallerID* self = &GetCallerId();
  // Registers the handler and then calls it once with the present value, so binding sends the
  // whole slice through the same path as later changes.
  const auto watch = [this, self](auto& value, auto member) {
    data::DataConnection::HandleList& handles = sliceHandles_.Handles();
    handles.push_back(value.GetTypedCallbacks().Add(
        sliceHandles_, [this, member](const auto& content) { (this->*member)(content); }, self));
    (this->*member)(value.Get());
  };
  // Holds back derivation while stored values are read. Otherwise a slice saved with key 0 and
  // speed 1.5 would have its speed overwritten with 1 as soon as the key was watched.
  binding_ = true;
  watch(slice->keySemitoneOffset, &SliceConnection::OnKeySemitoneOffsetChanged);
  watch(slice->playbackSpeed, &SliceConnection::OnPlaybackSpeedChanged);
  // Reverse comes before the positions because its handler may swap them in the model; the two
  // handlers below then read the settled values.
  watch(slice->reverse, &SliceConnection::OnReverseChanged);
  watch(slice->startPosition, &SliceConnection::OnStartPositionChanged);
  watch(slice->endPosition, &SliceConnection::OnEndPositionChanged);
  watch(slice->level, &SliceConnection::OnLevelChanged);
  watch(slice->filterFrequency, &SliceConnection::OnFilterFrequencyChanged);
  watch(slice->attack, &SliceConnection::OnAttackChanged);
  watch(slice->release, &SliceConnection::OnReleaseChanged);
  binding_ = false;

  SamplerController::Audio& half = controller_->GetAudio();
  // Computes the speed again on the audio half, so a song speed that changed since the value was
  // queued above is still taken up.
  half.Push(&SliceConnection::Audio::ApplyPlaybackSpeed, &audio_);
}

namespace {

// Whether a change is the user's own, from which coupled values are derived: not while an undo
// or redo restores them itself.
bool Derives(const data::ActionList* history) {
  return history == nullptr || !history->IsReplaying();
}

}  // namespace

void SliceConnection::OnKeySemitoneOffsetChanged(double value) {
  // Stored before the host is told: if the host hands the same number back, SetKeyShift finds it
  // equal and stops there.
  keyShift_.store(value);
  Send(StandardSampleDefinition::PITCH_SEMITONE_OFFSET, PitchFor(value));
  SetHostValue(KEY_SHIFT, value);
  // While binding, while vornActive is set or during a replay, the stretch keeps its own value.
  if (!binding_ && !songValues_->vornActive.load() && Derives(controller_->GetActionList()))
    SetStretchFromKeyShift(value);
}

void SliceConnection::OnPlaybackSpeedChanged(double value) {
  stretch_.store(value);
  Send(StandardSampleDefinition::PLAYBACK_SPEED, value * SongSpeed());
  SetHostValue(STRETCH, value);
  // The last test also guards the logarithm, which has no finite result for a speed of 0 or below.
  if (binding_ || songValues_->vornActive.load() || !Derives(controller_->GetActionList()) ||
      slice_ == nullptr || !(value > 0.0))
    return;
  // Twelve semitones to a doubling: speed 2 gives 12, speed 0.5 gives -12.
  const double key = 12.0 * std::log2(value);
  keyShift_.store(key);
  slice_->keySemitoneOffset.Set(key, &GetCallerId());
  Send(StandardSampleDefinition::PITCH_SEMITONE_OFFSET, PitchFor(key));
  // The host shows the derived key too, so that its automation of that key is not lost.
  SetHostValue(KEY_SHIFT, key);
}

void SliceConnection::SetStretchFromKeyShift(double key) {
  if (slice_ == nullptr) return;
  // The inverse of the derivation in OnPlaybackSpeedChanged: 12 gives 2, 7 gives about 1.498. The
  // sampler and host are updated here directly, since the model write carries this connection's
  // own caller id.
  const double speed = std::exp2(key / 12.0);
  stretch_.store(speed);
  slice_->playbackSpeed.Set(speed, &GetCallerId());
  Send(StandardSampleDefinition::PLAYBACK_SPEED, speed * SongSpeed());
  SetHostValue(STRETCH, speed);
}

void SliceConnection::OnReverseChanged(bool reversed) {
  if (slice_ == nullptr) return;
  const double s = slice_->startPosition.Get();
  const double e = slice_->endPosition.Get();
  if (s == e) {
    Send(StandardSampleDefinition::END_POSITION, EndFor(s, e, reversed));
  } else {
    // Swaps only when the order disagrees with the flag. Start 2 and end 5 become 5 and 2 when
    // reversed; a pair already at 5 and 2 stays, so restored positions are not turned round twice.
    if (reversed != (s > e)) {
      slice_->startPosition.Set(e, &GetCallerId());
      slice_->endPosition.Set(s, &GetCallerId());
      // Read back from the model rather than taken from the locals, so the atomics hold what the
      // model kept.
      startPosition_.store(slice_->startPosition.Get());
      endPosition_.store(slice_->endPosition.Get());
    }
    // Both ends land in the same block.
    const thread::ScopedTransaction together(controller_->GetAudio().GetQueue());
    Send(StandardSampleDefinition::START_POSITION, slice_->startPosition.Get());
    Send(StandardSampleDefinition::END_POSITION, slice_->endPosition.Get());
  }
  SetHostValue(REVERSE, reversed ? 1.0 : 0.0);
}

void SliceConnection::OnStartPositionChanged(double value) {
  startPosition_.store(value);
  Send(StandardSampleDefinition::START_POSITION, value);
  // A start moved onto or off the end changes where the slot ends; a bind sends the end next.
  if (!binding_ && slice_ != nullptr) {
    const double end = slice_->endPosition.Get();
    // With a length of 180 and the end at 12, a forward slice whose start moves to 12 sends 180 as
    // its end; moving the start on to 9 sends 12 again.
    Send(StandardSampleDefinition::END_POSITION, EndFor(value, end, slice_->reverse.Get()));
  }
}

void SliceConnection::OnEndPositionChanged(double value) {
  endPosition_.store(value);
  // With no slice there is no start to compare, so one that differs from the end is made up and
  // EndFor passes the value through.
  const double start = slice_ != nullptr ? slice_->startPosition.Get() : value + 1.0;
  const bool reversed = slice_ != nullptr && slice_->reverse.Get();
  Send(StandardSampleDefinition::END_POSITION, EndFor(start, value, reversed));
}

void SliceConnection::OnLevelChanged(double value) {
  Send(ExtendedSampleDefinition::GAIN_LEVEL, value);
  SetHostValue(LEVEL, value);
}

void SliceConnection::OnFilterFrequencyChanged(double value) {
  // The host side stores its frequency here before posting it, so a value it already applied is
  // not sent a second time.
  if (value == filterFrequency_.load()) return;
  filterFrequency_.store(value);
  Send(ExtendedSampleDefinition::FILTER_FREQUENCY, value);
  SetHostValue(FILTER, filterConstraint_ ? filterConstraint_->Normalise(value) : 0.0);
}

void SliceConnection::OnAttackChanged(double value) {
  Send(StandardSampleDefinition::ATTACK, value);
  SetHostValue(ATTACK, value);
}

void SliceConnection::OnReleaseChanged(double value) {
  Send(StandardSampleDefinition::RELEASE, value);
  SetHostValue(RELEASE, value);
}

// ---- host to sampler and model ----

void SliceConnection::BindHostParameters() {
  PluginParameterAdapter* adapter = controller_->GetParameterAdapter();
  // Handles already present mean the callbacks are in place, and a second call must not add them
  // twice.
  if (adapter == nullptr || !parameterHandles_.empty()) return;
  using Handler = void (SliceConnection::*)(float);
  static constexpr std::array<Handler, kHostParameterCount> kHandlers = {
      &SliceConnection::OnHostKeyShift, &SliceConnection::OnHostStretch,
      &SliceConnection::OnHostFilter,   &SliceConnection::OnHostLevel,
      &SliceConnection::OnHostAttack,   &SliceConnection::OnHostRelease,
      &SliceConnection::OnHostReverse};
  for (int kind = 0; kind < kHostParameterCount; ++kind) {
    PluginParameter* parameter =
        adapter->GetParameter(MakePadParameterId(kHostParameterSuffixes[kind], pad_));
    // A parameter the adapter does not have is left out; SetHostValue passes over empty entries.
    if (parameter == nullptr) continue;
    parameters_[kind] = parameter;
    const Handler handler = kHandlers[kind];
    // These handlers run on the audio thread, which is why they write the sampler directly, work
    // from the atomics and leave the slice to the reports.
    parameter->AddCallback(
        parameterHandles_, [this, handler](float value, float) { (this->*handler)(value); },
        PluginParameter::CallbackThread::Audio);
  }
}

void SliceConnection::SetHostValue(HostParameter parameter, double value) {
  if (PluginParameter* host = parameters_[parameter]) host->SetValue(static_cast<float>(value));
}

bool SliceConnection::SlotIsLive() const {
  SamplerController::Audio& half = controller_->GetAudio();
  // The sampler is asked only after the audio half has started. Until the pad has a sample too,
  // host moves are dropped rather than kept for later.
  return half.HasStarted() && half.GetSampler().FindSample(pad_) != nullptr;
}

void SliceConnection::SetKeyShift(double semitones) {
  // Stops repeats, including a value the model side has just stored and passed to the host.
  if (semitones == keyShift_.load()) return;
  keyShift_.store(semitones);
  controller_->GetAudio().GetSampler().SetSampleParameter(
      pad_, StandardSampleDefinition::PITCH_SEMITONE_OFFSET, PitchFor(semitones));
  controller_->GetAudio().PostReport(*storeKeySemitoneOffset_, semitones);
}

void SliceConnection::SetStretch(double factor) {
  if (factor == stretch_.load()) return;
  stretch_.store(factor);
  controller_->GetAudio().GetSampler().SetSampleParameter(
      pad_, StandardSampleDefinition::PLAYBACK_SPEED, SongSpeed() * factor);
  controller_->GetAudio().PostReport(*storePlaybackSpeed_, factor);
}

void SliceConnection::OnHostKeyShift(float value) {
  if (!SlotIsLive()) return;
  const double x = value;
  SetKeyShift(x);
  // Calls SetStretch, not OnHostStretch, so the derived value does not derive a key in turn. A
  // shift of 12 sets the stretch to 2.
  if (!songValues_->vornActive.load()) SetStretch(std::exp2(x / 12.0));
}

void SliceConnection::OnHostStretch(float value) {
  if (!SlotIsLive()) return;
  const double x = value;
  SetStretch(x);
  // A stretch of 0.5 sets the key to -12; at 0 or below the stretch is still applied but the key
  // stays as it was.
  if (!songValues_->vornActive.load() && x > 0.0) SetKeyShift(12.0 * std::log2(x));
}

void SliceConnection::OnHostFilter(float value) {
  if (!SlotIsLive()) return;
  // Unlike the key and stretch, this value arrives normalised and must be converted before it can
  // be compared with the stored hertz.
  const double hertz = filterConstraint_ ? filterConstraint_->Denormalise(value) : 0.0;
  if (hertz == filterFrequency_.load()) return;
  filterFrequency_.store(hertz);
  controller_->GetAudio().GetSampler().SetSampleParameter(
      pad_, ExtendedSampleDefinition::FILTER_FREQUENCY, hertz);
  controller_->GetAudio().PostReport(*storeFilterFrequency_, hertz);
}

void SliceConnection::OnHostLevel(float value) {
  if (!SlotIsLive()) return;
  // Level, attack and release have no atomic to compare with, so a repeated value is written and
  // posted again.
  controller_->GetAudio().GetSampler().SetSampleParameter(
      pad_, ExtendedSampleDefinition::GAIN_LEVEL, static_cast<double>(value));
  controller_->GetAudio().PostReport(*storeLevel_, static_cast<double>(value));
}

void SliceConnection::OnHostAttack(float value) {
  if (!SlotIsLive()) return;
  controller_->GetAudio().GetSampler().SetSampleParameter(pad_, StandardSampleDefinition::ATTACK,
                                                          static_cast<double>(value));
  controller_->GetAudio().PostReport(*storeAttack_, static_cast<double>(value));
}

void SliceConnection::OnHostRelease(float value) {
  if (!SlotIsLive()) return;
  controller_->GetAudio().GetSampler().SetSampleParameter(pad_, StandardSampleDefinition::RELEASE,
                                                          static_cast<double>(value));
  controller_->GetAudio().PostReport(*storeRelease_, static_cast<double>(value));
}

void SliceConnection::OnHostReverse(float value) {
  if (!SlotIsLive()) return;
  const bool reversed = value >= 0.5f;
  SamplerController::Audio& half = controller_->GetAudio();
  audio::Sampler& sampler = half.GetSampler();
  // The flag and the positions reach the model together.
  const thread::ScopedTransaction together(controller_->GetMain().GetQueue());
  half.PostReport(*storeReverse_, reversed);
  // Taken from the atomics, which OnStartPositionChanged and OnEndPositionChanged keep current,
  // because this runs on the audio thread.
  double start = startPosition_.load();
  double end = endPosition_.load();
  // With no end chosen there is nothing to swap or store; just the slot's end moves to the other
  // edge of the song.
  if (start == end) {
    sampler.SetSampleParameter(pad_, StandardSampleDefinition::END_POSITION,
                               EndFor(start, end, reversed));
    return;
  }
  // The same rule as in OnReverseChanged: 2 and 5 become 5 and 2 for reverse, and a pair already
  // in the right order is kept.
  if (reversed != (start > end)) {
    std::swap(start, end);
    startPosition_.store(start);
    endPosition_.store(end);
  }
  sampler.SetSampleParameter(pad_, StandardSampleDefinition::START_POSITION, start);
  sampler.SetSampleParameter(pad_, StandardSampleDefinition::END_POSITION, end);
  half.PostReport(*storePositions_, start, end);
}

// ---- host-caused writes into the model ----

template <typename Select, typename T>
void SliceConnection::StoreValue(Select select, T content) {
  // A report may arrive after Detach or after a null bind, and is then dropped.
  if (slice_ == nullptr) return;
  // Keeps host automation out of the undo history, where each automated step would otherwise be
  // recorded.
  const data::ScopedRecordingPause hostWrite(controller_->GetActionList());
  select(*slice_).Set(content, &GetCallerId());
}

// The reference return type is essential: with plain auto the lambda would return a copy, and Set
// would not reach the slice.
#define CORVANE_SLICE_VALUE(member) \
  [](model::Slice & slice) -> auto& { return slice.member; }

void SliceConnection::StoreKeySemitoneOffset(double value) {
  StoreValue(CORVANE_SLICE_VALUE(keySemitoneOffset), value);
}
void SliceConnection::StorePlaybackSpeed(double value) {
  StoreValue(CORVANE_SLICE_VALUE(playbackSpeed), value);
}
void SliceConnection::StoreFilterFrequency(double value) {
  StoreValue(CORVANE_SLICE_VALUE(filterFrequency), value);
}
void SliceConnection::StoreLevel(double value) { StoreValue(CORVANE_SLICE_VALUE(level), value); }
void SliceConnection::StoreAttack(double value) { StoreValue(CORVANE_SLICE_VALUE(attack), value); }
void SliceConnection::StoreRelease(double value) {
  StoreValue(CORVANE_SLICE_VALUE(release), value);
}
// Stores the flag alone; the positions that belong to it follow in StorePositions.
void SliceConnection::StoreReverse(bool reversed) {
  StoreValue(CORVANE_SLICE_VALUE(reverse), reversed);
}

#undef CORVANE_SLICE_VALUE

void SliceConnection::StorePositions(double start, double end) {
  if (slice_ == nullptr) return;
  const data::ScopedRecordingPause hostWrite(controller_->GetActionList());
  // OnHostReverse has already put the pair in the order its flag requires, so both are written as
  // they come, under one recording pause.
  slice_->startPosition.Set(start, &GetCallerId());
  slice_->endPosition.Set(end, &GetCallerId());
}

}  // namespace corvane::quillfin::engine
