// The sampler controller's message-thread half: the samples of the song and the pads, the
// palette's pads and slices, the pad notices, and the audio half's reports on the model.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "corvane/data/data_command.h"
#include "corvane/data/data_group.h"
#include "corvane/data/data_registry.h"
#include "corvane/engine/host_transport.h"
#include "corvane/engine/plugin_parameter.h"
#include "corvane/engine/sampler_controller.h"
#include "corvane/engine/slice_connection.h"
#include "corvane/engine/source_song_connection.h"
#include "corvane/engine/source_song_values.h"
#include "corvane/model/metronome.h"
#include "corvane/model/project.h"
#include "corvane/model/slice.h"
#include "corvane/model/slice_pad.h"
#include "corvane/model/slice_palette.h"
#include "corvane/model/source_song.h"

namespace corvane::quillfin::engine {
namespace {

using audio::StandardSampleDefinition;
using Audio = SamplerController::Audio;
using Main = SamplerController::Main;

// The velocity of a pad that a new slice starts.
constexpr float kPlacedSliceVelocity = 100.0f / 127.0f;

}  // namespace

Main::Main() : ThreadSegment(kSamplerControllerMainQueue) {}

// The controller declares its audio half after Main, so that half is already destroyed when this
// runs as part of the controller's destruction. The owner's earlier Shutdown has by then set
// controller_ to null, and this call returns at once.
Main::~Main() { Shutdown(); }

// A second call does nothing while controller_ is set, and neither does a call without a song or a
// palette, which leaves Main unbound. Detach keeps controller_, so a detached Main cannot be bound
// again before Shutdown has run.
void Main::Bind(SamplerController& controller, const Bindings& bindings) {
  if (controller_ != nullptr || bindings.sourceSong == nullptr || bindings.slicePalette == nullptr)
    return;
  controller_ = &controller;
  sourceSong_ = bindings.sourceSong;
  slicePalette_ = bindings.slicePalette;
  project_ = bindings.project;
  groupFactory_ = bindings.groupFactory;
  actionList_ = bindings.actionList;
  parameterAdapter_ = bindings.parameterAdapter;
  hostTransport_ = bindings.hostTransport;
  lastReportedSlice_ = -1;
  audioCache_ = bindings.audioCache;
  // Connect reads the members stored above and creates songConnection_, whose audio part becomes
  // the transport's listener below, so neither step can move ahead of it.
  Connect();
  BindHostParameters();
  // The song follows the host's tempo and play state from the next block on.
  if (hostTransport_ != nullptr) hostTransport_->AddListener(&songConnection_->GetAudio());
}

// Both Detach and Shutdown come through here. Setting hostTransport_ to null makes the second call
// a no-op, and the listener has to be removed while songConnection_ still exists, since it is
// identified by that object's audio part.
void Main::RemoveTransportListener() {
  if (hostTransport_ != nullptr && songConnection_ != nullptr)
    hostTransport_->RemoveListener(&songConnection_->GetAudio());
  hostTransport_ = nullptr;
}

// Builds from the bottom up: the song's sample, the song's connection, one connection per pad, and
// last the callbacks on the palette and song. OnSliceAdded indexes sliceConnections_ and
// MakePadSample reads sourceSongValues_, so both must be in place before the palette's pads can be
// heard.
void Main::Connect() {
  SamplerController& controller = *controller_;
  Audio& audio = controller.GetAudio();
  model::SourceSong& song = *sourceSong_;
  model::SlicePalette& palette = *slicePalette_;
  const data::CallerID* self = &GetCallerID();

  // The song's sample in slot 32, which no MIDI note reaches.
  {
    // No tempo map is passed here, unlike for the pads: theirs comes from sourceSongValues_, which
    // is created further down.
    auto sample = SamplerController::MakeSample(audioCache_, nullptr);
    sample->id = SamplerController::kSongSlot;
    sample->nominalNote = sample->lowNote = sample->highNote = SamplerController::kSongNote;
    sample->values[StandardSampleDefinition::IGNORE_NOTE_OFF] = 1.0;
    sample->values[StandardSampleDefinition::PITCH_SHIFTING_METHOD] =
        static_cast<double>(song.pitchShiftingMethod.Get());
    std::shared_ptr<audio::Sample> shared = controller.KeepAlive(std::move(sample));
    audio.Push(&Audio::AddSample, &audio, shared, SamplerController::kSongSlot);
  }

  // The song's connection: its playback values, host parameters and the values the pads read.
  {
    auto values = std::make_unique<SourceSongConnection>(song, palette, controller);
    // Both raw pointers view the one object that sourceSongConnection_ owns after the move, once
    // as the connection and once as the values the pads read. They stay valid until Shutdown
    // resets the owner.
    songConnection_ = values.get();
    sourceSongValues_ = values.get();
    sourceSongConnection_ = std::move(values);
  }

  // Exactly one connection per pad is made, whether or not the pad holds a slice, so a
  // connection's place in the vector is its pad number. The list in sourceSongValues_ holds plain
  // pointers to the same objects and owns none of them.
  for (int pad = 0; pad < kPadCount; ++pad) {
    auto connection =
        std::make_unique<SliceConnection>(song, controller, pad, *sourceSongValues_, groupFactory_);
    connection->BindHostParameters();
    sourceSongValues_->sliceConnections.push_back(connection.get());
    sliceConnections_.push_back(std::move(connection));
  }
  songConnection_->BindAudioParameters();

  KeepHandle(palette.AddChildAddedCallback(
      [this](data::DataGroup& child, std::uint32_t) { OnPadAdded(child); }, nullptr));
  // The pad's handles were kept under the pad itself in OnPadAdded, so dropping them by that key
  // ends both of its slice callbacks.
  KeepHandle(palette.AddChildRemovingCallback(
      *this, [this](data::DataGroup& child, std::uint32_t) { DropHandles(&child); }, nullptr));
  KeepHandle(palette.PadOnCallbacks.Add(
      *this, [this](unsigned index, float velocity) { OnPadOn(index, velocity); }, nullptr));
  KeepHandle(palette.PadOffCallbacks.Add(
      *this,
      [this](unsigned index, float velocity, bool stopAll) { OnPadOff(index, velocity, stopAll); },
      nullptr));

  // Registered under Main's identity and run once at once with the current value.
  const auto watch = [this, self](auto& value, auto callback) {
    KeepHandle(value.GetTypedCallbacks().Add(*this, callback, self));
    callback(value.Get());
  };
  watch(palette.playingSliceIndex, [this](const int& index) { OnPlayingSliceIndexChanged(index); });
  watch(palette.keyboardModeIndex, [this](const int& pad) {
    Audio& audio = controller_->GetAudio();
    audio.Push(&Audio::SetKeyboardModeIndex, &audio, pad);
  });
  BindVoiceParameters();
  watch(palette.momentary, [this](const bool& momentary) {
    Audio& audio = controller_->GetAudio();
    audio.Push(&Audio::SetMomentary, &audio, momentary);
  });

  // The metronome slot depends on two values, this switch and the metronome's own enabled flag.
  // Each callback ignores its argument and has UpdateMetronomeSlot work the result out again from
  // the model, so the order of the changes does not matter.
  KeepHandle(&song, song.beatgridEditModeOn.GetTypedCallbacks().Add(
                        *this, [this](const bool&) { UpdateMetronomeSlot(); }, self));
  UpdateMetronomeSlot();
  ConnectChildGroups<model::Metronome>(
      song,
      [this, self](model::Metronome& metronome) {
        KeepHandle(&metronome, metronome.enabled.GetTypedCallbacks().Add(
                                   *this, [this](const bool&) { UpdateMetronomeSlot(); }, self));
        UpdateMetronomeSlot();
      },
      [this](model::Metronome& metronome) { UpdateMetronomeSlot(&metronome); });

  // The palette leaving its song ends this half's hold on the model at once, whenever the
  // controller itself goes.
  KeepHandle(&song, song.AddChildRemovingCallback(
                        *this,
                        [this](data::DataGroup& child, std::uint32_t) {
                          // Other children of the song, such as the metronome, also pass through
                          // this callback, hence the comparison with the bound palette.
                          if (&child == slicePalette_) Detach();
                        },
                        nullptr));
}

void Main::Disconnect() { DropAllHandles(); }

// The connections are detached but not destroyed, and controller_ stays set, so a later Shutdown
// still frees them. With sourceSong_ null, IsBound is false and that Shutdown skips its writes to
// the model. The listener goes first, while the song's connection is still attached.
void Main::Detach() {
  if (!IsBound()) return;
  RemoveTransportListener();
  Disconnect();
  for (const std::unique_ptr<SliceConnection>& connection : sliceConnections_) connection->Detach();
  if (sourceSongConnection_) sourceSongConnection_->Detach();
  sourceSong_ = nullptr;
  slicePalette_ = nullptr;
  project_ = nullptr;
}

// controller_ serves as the run-once mark: it is cleared last, and a repeated call stops at this
// check.
void Main::Shutdown() {
  if (controller_ == nullptr) return;
  if (IsBound()) {
    // Must come before Disconnect and before the pointers are cleared, because the report needs a
    // bound model and the controller's identity to write the marker and playhead.
    ReportPlayingSlice(-1, 0.0);
    Disconnect();
  }
  RemoveTransportListener();
  // The plain pointers go before the objects they point to. The slice connections in turn were
  // given a reference to the song's values, so they are destroyed before sourceSongConnection_ is
  // reset.
  if (sourceSongValues_ != nullptr) sourceSongValues_->sliceConnections.clear();
  sliceConnections_.clear();
  sourceSongConnection_.reset();
  songConnection_ = nullptr;
  sourceSongValues_ = nullptr;
  sourceSong_ = nullptr;
  slicePalette_ = nullptr;
  project_ = nullptr;
  audioCache_.reset();
  controller_ = nullptr;
}

// ---- pads and slices ----

void Main::OnPadAdded(data::DataGroup& child) {
  auto* pad = dynamic_cast<model::SlicePad*>(&child);
  if (pad == nullptr) return;
  // The index is looked up once and captured by both callbacks below, so they rely on the pad
  // keeping its place in the palette. Children beyond the last pad are ignored, as there is no
  // slice connection for them.
  const int index = static_cast<int>(slicePalette_->IndexOfChildGroup(child));
  if (index < 0 || index >= kPadCount) return;
  // Clears what an earlier announcement of the same pad registered, so that a slice is not handled
  // twice.
  DropHandles(pad);
  KeepHandle(
      pad, pad->AddChildAddedCallback(
               [this, index](data::DataGroup& slice, std::uint32_t) { OnSliceAdded(index, slice); },
               nullptr));
  KeepHandle(pad, pad->AddChildRemovingCallback(
                      *this,
                      [this, index](data::DataGroup& slice, std::uint32_t) {
                        OnSliceRemoving(index, slice);
                      },
                      nullptr));
}

// Reads the momentary switch, pitch method, output bus and keyboard mode straight from the model,
// so the sample is complete before it is queued and does not depend on earlier commands, which
// addressed whatever the slot held then.
std::shared_ptr<audio::AudioCacheSample> Main::MakePadSample(int pad, const model::Slice& slice) {
  auto sample = SamplerController::MakeSample(audioCache_, sourceSongValues_->tempoMap);
  sample->values[StandardSampleDefinition::IGNORE_NOTE_OFF] =
      slicePalette_->momentary.Get() ? 0.0 : 1.0;
  sample->values[StandardSampleDefinition::PITCH_SHIFTING_METHOD] =
      static_cast<double>(sourceSong_->pitchShiftingMethod.Get());
  std::shared_ptr<audio::AudioCacheSample> shared = controller_->KeepAlive(std::move(sample));
  // The id has to be set before UpdateTriggerRange, which is handed just the sample and the
  // keyboard-mode pad and has no other way to learn which pad this is.
  shared->id = pad;
  // Buses are stereo, so the bus number is doubled to get the first channel: bus 0 gives channels
  // 0 and 1, bus 3 gives 6 and 7.
  shared->outputChannels = {static_cast<std::int32_t>(2 * slice.outputChannel.Get()), 2};
  UpdateTriggerRange(*shared, slicePalette_->keyboardModeIndex.Get());
  controller_->GetStretchStarts().Add(shared);
  return shared;
}

void Main::OnSliceAdded(int pad, data::DataGroup& child) {
  auto* slice = dynamic_cast<model::Slice*>(&child);
  if (slice == nullptr) return;
  Audio& audio = controller_->GetAudio();
  std::shared_ptr<audio::Sample> sample = MakePadSample(pad, *slice);
  // Queued ahead of the channel command and of whatever BindSlice sends, so that those settings
  // meet the new sample in the slot and not its predecessor.
  audio.Push(&Audio::AddSample, &audio, sample, pad);
  DropHandles(slice);
  KeepHandle(slice, slice->outputChannel.GetTypedCallbacks().Add(
                        *this,
                        [this, pad](const unsigned& channel) {
                          Audio& audio = controller_->GetAudio();
                          audio.Push(&Audio::SetOutputChannel, &audio, pad, channel);
                        },
                        &GetCallerID()));
  audio.Push(&Audio::SetOutputChannel, &audio, pad, slice->outputChannel.Get());
  sliceConnections_[static_cast<std::size_t>(pad)]->BindSlice(slice);
}

// Mirrors OnSliceAdded in reverse: the slice's callbacks and its connection are let go first, then
// the sample is taken out of the slot, so later changes of this slice no longer send commands to
// the pad.
void Main::OnSliceRemoving(int pad, data::DataGroup& child) {
  auto* slice = dynamic_cast<model::Slice*>(&child);
  if (slice == nullptr) return;
  DropHandles(slice);
  sliceConnections_[static_cast<std::size_t>(pad)]->BindSlice(nullptr);
  Audio& audio = controller_->GetAudio();
  audio.Push(&Audio::RemoveSample, &audio, pad);
}

// ---- the palette's pad notices ----

void Main::OnPadOn(unsigned index, float velocity) {
  Audio& audio = controller_->GetAudio();
  // Slot 32 lies past the pads 0 to 31, so the song is started directly without asking the palette
  // for a pad.
  if (index == static_cast<unsigned>(SamplerController::kSongSlot)) {
    audio.Push(&Audio::PadOn, &audio, SamplerController::kSongSlot, velocity);
    return;
  }
  const model::SlicePad* pad = slicePalette_->GetSlicePad(index);
  if (pad == nullptr) return;
  const int slot = static_cast<int>(index);
  if (pad->GetSlice() != nullptr) {
    audio.Push(&Audio::PadOn, &audio, slot, velocity);
  } else {
    // The given velocity is not passed on. The new slice takes the current playhead position,
    // makes no undo step of its own, and starts at the fixed velocity 100/127 if something is
    // playing.
    PlaceSliceOnEmptyPad(slot, sourceSong_->playheadPosition.Get(), false);
  }
}

void Main::OnPadOff(unsigned index, float velocity, bool stopAll) {
  Audio& audio = controller_->GetAudio();
  // Stopping all ignores the index and velocity. The false asks for a stop that is not immediate,
  // in line with the RELEASE used for a single pad.
  if (stopAll) {
    audio.Push(&Audio::StopAll, &audio, false);
  } else {
    audio.Push(&Audio::PadOff, &audio, static_cast<int>(index), velocity, Audio::StopType::RELEASE);
  }
}

void Main::OnPlayingSliceIndexChanged(int index) {
  // Starting a pad's slice ends scrubbing, while a stop or the song's own slot leaves it as it is.
  // Connect also runs this once with the current index.
  if (index == model::SlicePalette::NOT_PLAYING || index == SamplerController::kSongSlot) return;
  if (sourceSong_->isScrubbing.Get()) sourceSong_->isScrubbing.Set(false, &GetCallerID());
}

void Main::UpdateMetronomeSlot(const data::DataGroup* leaving) {
  const model::Metronome* metronome = sourceSong_->GetMetronome();
  // All four conditions must hold for slot 32 to be sent. During a removal the song may still
  // return the departing metronome, so it is compared with leaving: an enabled metronome in edit
  // mode gives 32, but −1 when it is the one being removed.
  const bool clicks = metronome != nullptr && metronome != leaving && metronome->enabled.Get() &&
                      sourceSong_->beatgridEditModeOn.Get();
  Audio& audio = controller_->GetAudio();
  audio.Push(&Audio::SetMetronomeSlot, &audio, clicks ? SamplerController::kSongSlot : -1);
}

// ---- the audio half's reports ----

void Main::ReportPlayingSlice(int slot, double playhead) {
  if (receiver_ != nullptr) receiver_->ReportPlayingSlice(slot, playhead);
  // An unbound Main has no model or controller to write to, but still remembers the slot for
  // GetLastReportedSlice.
  if (!IsBound()) {
    lastReportedSlice_ = slot;
    return;
  }
  const data::CallerID* controllerId = &controller_->GetCallerId();
  const data::ScopedRecordingPause reported(actionList_);
  // A slot reported twice in a row is a restart, which would otherwise leave the index unchanged.
  // With 5 reported after 5, the index goes to NOT_PLAYING and back to 5, so observers see a
  // change. The playhead and lastReportedSlice_ are written before the final index, so an observer
  // of the index already finds both up to date.
  if (slot == lastReportedSlice_)
    slicePalette_->playingSliceIndex.Set(model::SlicePalette::NOT_PLAYING, controllerId);
  sourceSong_->playheadPosition.Set(playhead, controllerId);
  lastReportedSlice_ = slot;
  slicePalette_->playingSliceIndex.Set(slot, controllerId);
}

void Main::PlaceSliceOnEmptyPad(int pad, double position, bool asUndoAction) {
  if (receiver_ != nullptr) receiver_->PlaceSliceOnEmptyPad(pad, position, asUndoAction);
  // The negative check has to precede the cast below, where −1 would turn into a huge unsigned
  // index.
  if (!IsBound() || pad < 0) return;
  const auto* slicePad = dynamic_cast<const model::SlicePad*>(
      slicePalette_->GetChildGroupAt(static_cast<std::size_t>(pad)));
  // Reports arrive after the block that caused them, so the pad may have been filled meanwhile. Of
  // two quick notes on one empty pad, the second finds the slice of the first and changes nothing.
  if (slicePad == nullptr || slicePad->GetSlice() != nullptr) return;

  data::DataCommand command("SetSlice", sourceSong_->GetId(), sourceSong_->GetName());
  command.SetParameter("slice_index", data::Variant(static_cast<std::int32_t>(pad)));
  command.SetParameter("slice_position", data::Variant(position));
  data::DataRegistry* registry = sourceSong_->GetRegistry();
  if (registry == nullptr) return;
  // A fresh identity: every observer hears the new slice, this half included.
  const data::CallerID placer;
  // −1 means that no undo step was opened, and EndAction runs just for a step begun here. The
  // registry is checked earlier so that no step is opened and then left without an end.
  const std::int32_t action =
      asUndoAction && actionList_ != nullptr ? actionList_->BeginAction("Set Slice") : -1;
  // Observers react while the command runs. OnSliceAdded queues the new sample there, ahead of the
  // PadOn below, and the binding is tested again afterwards because a reaction may have detached
  // this half.
  registry->ProcessCommand(command, placer);
  if (action >= 0) actionList_->EndAction(action);

  // The new slice joins in while something plays, unless the song is being edited.
  if (!IsBound()) return;
  if (slicePalette_->playingSliceIndex.Get() != model::SlicePalette::NOT_PLAYING &&
      !sourceSong_->editMode.Get()) {
    Audio& audio = controller_->GetAudio();
    audio.Push(&Audio::PadOn, &audio, pad, kPlacedSliceVelocity);
  }
}

void Main::SetLastMidiNote(unsigned note, bool isPad) {
  if (receiver_ != nullptr) receiver_->SetLastMidiNote(note, isPad);
  if (!IsBound()) return;
  const data::ScopedRecordingPause reported(actionList_);
  sourceSong_->lastMidiNote.Set({note, isPad}, &controller_->GetCallerId());
}

void Main::SetModelValue(data::DataValue<bool>* value, bool flag) {
  // A report may still be waiting in the queue when the model is let go. The bound check comes
  // before the pointer is used, so a value belonging to a model already released is not touched.
  if (!IsBound() || value == nullptr) return;
  const data::ScopedRecordingPause hostWrite(actionList_);
  value->Set(flag, &GetCallerID());
}

// ---- host parameters ----

namespace {

// A trigger fires on every change that crosses 0.5, upwards or downwards.
bool CrossesMiddle(float now, float old) {
  // The middle itself counts as low: 0.2 to 0.8 fires and so does 0.5 to 0.6, while 0.3 to 0.5
  // does not, because the higher value must exceed 0.5. Moving from 0.6 to 0.9 stays on one side
  // and does nothing.
  const float low = std::min(now, old);
  const float high = std::max(now, old);
  return low <= 0.5f && high > 0.5f;
}

// One host trigger and the palette command it runs. If argument is set, value must be set too,
// since Fire builds a string from it.
struct Trigger {
  const char* parameter;
  const char* command;
  const char* argument;  // none, or the command's one text parameter
  const char* value;
  const char* undoName;
};

// The parameter callbacks keep references to these entries, so the table must live as long as the
// program, as it does at namespace scope.
constexpr Trigger kTriggers[] = {
    {parameter_id::kDelete, "DeleteNonfavouritedSelection", nullptr, nullptr, "Delete Selection"},
    {parameter_id::kSlicerLeft, "ShiftSlicerSlices", "direction", "backward", "Slicer Left"},
    {parameter_id::kSlicerRight, "ShiftSlicerSlices", "direction", "forward", "Slicer Right"},
    {parameter_id::kSlicerSizeDown, "ChangeSlicerLength", "action", "decrement",
     "Decrease Slicer Size"},
    {parameter_id::kSlicerSizeUp, "ChangeSlicerLength", "action", "increment",
     "Increase Slicer Size"},
    {parameter_id::kAutoSet, "AutoSetSlices", nullptr, nullptr, "Autoset"},
};

}  // namespace

PluginParameter* Main::FindParameter(const char* id) const {
  // Null stands both for no adapter and for an unknown parameter, and callers then leave out the
  // host side of the binding.
  return parameterAdapter_ != nullptr ? parameterAdapter_->GetParameter(id) : nullptr;
}

void Main::Fire(const char* name, const char* argument, const char* value, const char* undoName) {
  if (!IsBound()) return;
  data::DataRegistry* registry = slicePalette_->GetRegistry();
  if (registry == nullptr) return;
  data::DataCommand command(name, slicePalette_->GetId(), slicePalette_->GetName());
  if (argument != nullptr) command.SetParameter(argument, data::Variant(std::string(value)));
  // Opened after the registry check, so the early returns above leave no undo step open. Without
  // an action list the command still runs, just not grouped under a name.
  const std::int32_t action = actionList_ != nullptr ? actionList_->BeginAction(undoName) : -1;
  registry->ProcessCommand(command, GetCallerID());
  if (action >= 0) actionList_->EndAction(action);
}

void Main::BindHostParameters() {
  for (const Trigger& trigger : kTriggers) {
    PluginParameter* parameter = FindParameter(trigger.parameter);
    if (parameter == nullptr) continue;
    // Compares addresses, not text, which works because the table entry is initialised from this
    // same constant. A copy of the string would not match.
    const bool autoSet = trigger.parameter == parameter_id::kAutoSet;
    parameter->AddCallback(
        Handles(),
        [this, &trigger, autoSet](float now, float old) {
          if (!IsBound()) return;
          // Auto-set with a mode that may not run does nothing at all.
          if (autoSet &&
              !slicePalette_->IsAutoSetModeEnabled(slicePalette_->autoSetModeState.Get()))
            return;
          if (CrossesMiddle(now, old))
            Fire(trigger.command, trigger.argument, trigger.value, trigger.undoName);
        },
        PluginParameter::CallbackThread::Main);
  }

  // The mode travels as its position in "AvailableAutoSetModes".
  PluginParameter* mode = FindParameter(parameter_id::kAutoSetMode);
  // Turns a mode into its position, so the second entry of the list is shown as 1.0. A mode that
  // is not in the list leaves the host parameter at its last value.
  const auto showMode = [this, mode](const model::AutoSetMode& value) {
    if (mode == nullptr || !IsBound()) return;
    const std::vector<model::AutoSetMode>& modes = slicePalette_->availableAutoSetModes.Get();
    const auto found = std::find(modes.begin(), modes.end(), value);
    if (found != modes.end()) mode->SetValue(static_cast<float>(found - modes.begin()));
  };
  KeepHandle(
      slicePalette_->autoSetModeState.GetTypedCallbacks().Add(*this, showMode, &GetCallerID()));
  showMode(slicePalette_->autoSetModeState.Get());
  if (mode != nullptr) {
    mode->AddCallback(
        Handles(),
        [this](float now, float) {
          if (!IsBound()) return;
          const std::vector<model::AutoSetMode>& modes = slicePalette_->availableAutoSetModes.Get();
          // The fraction is cut off, so 2.7 selects entry 2. The negated comparison also turns
          // away NaN, which must not reach the cast to an index, and with an empty list no index
          // passes the upper bound.
          const double index = std::trunc(static_cast<double>(now));
          if (!(index >= 0.0) || index >= static_cast<double>(modes.size())) return;
          const data::ScopedRecordingPause hostWrite(actionList_);
          slicePalette_->autoSetModeState.Set(modes[static_cast<std::size_t>(index)],
                                              &GetCallerID());
        },
        PluginParameter::CallbackThread::Main);
  }
}

void Main::BindVoiceParameters() {
  const data::CallerID* self = &GetCallerID();
  Audio& audio = controller_->GetAudio();
  // The host's switch acts in its own block and reaches the model at the next tick.
  const auto bind = [this, self, &audio](const char* id, data::DataValue<bool>& value,
                                         void (Audio::*apply)(bool)) {
    PluginParameter* parameter = FindParameter(id);
    if (parameter != nullptr) {
      // Each switch gets its own report slot, allocated here on the message thread, so that the
      // audio callback merely posts into it.
      auto* report = &audio.AddLatestReport(&Main::SetModelValue, this);
      parameter->AddCallback(
          Handles(),
          [this, apply, report, value = &value](float now, float) {
            Audio& audio = controller_->GetAudio();
            if (!audio.HasStarted()) return;
            // Here 0.5 itself already counts as on, unlike in CrossesMiddle.
            const bool on = now >= 0.5f;
            (audio.*apply)(on);
            audio.PostReport(*report, value, on);
          },
          PluginParameter::CallbackThread::Audio);
    }
    // The way from the model: the same member function that the audio callback calls directly is
    // queued here, because this runs on the message thread. The host parameter is then set to 1 or
    // 0 to match. If the host has no such parameter, the model still drives the audio half.
    const auto callback = [this, apply, parameter](const bool& on) {
      Audio& audio = controller_->GetAudio();
      audio.Push(apply, &audio, on);
      if (parameter != nullptr) parameter->SetValue(on ? 1.0f : 0.0f);
    };
    KeepHandle(value.GetTypedCallbacks().Add(*this, callback, self));
    // Run once after registering, so the audio half and the host parameter start from the model's
    // value and not from their defaults.
    callback(value.Get());
  };
  bind(parameter_id::kVoiceMode, slicePalette_->polyphonicMode, &Audio::SetPolyphonicMode);
  if (project_ != nullptr)
    bind(parameter_id::kVelocitySensitive, project_->velocitySensitive,
         &Audio::SetVelocitySensitive);
}

}  // namespace corvane::quillfin::engine
