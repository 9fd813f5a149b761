// The source song's commands: a slice at the play head, beatgrid editing and tap tempo, the
// time-stretch switch and the stop of a relocated file's analysis.
#include <cmath>
#include <string>

#include "corvane/model/application.h"
#include "corvane/model/project.h"
#include "corvane/model/slice.h"
#include "corvane/model/slice_palette.h"
#include "corvane/model/source_song.h"

namespace corvane::quillfin::model {
namespace {

constexpr const char* kNoPalette =
    "Slice palette should always exist - it has the same life time as the source song.";
constexpr const char* kClearedBeatgrid =
    "Could not convert existing beatgrid for editing. Beatgrid has been cleared.";

}  // namespace

// The strings are the names by which commands arrive, so a renamed one no longer reaches its
// handler. The handlers report failure through the text in their response and leave the song's
// values alone when they refuse a command.
void SourceSong::RegisterCommands() {
  AddMemberCommand("SetSlice", "Create a new cue with specified colour and position",
                   &SourceSong::OnSetSlice);
  AddMemberCommand("StopAnalysisOfRelocatedSourceSong",
                   "Abort the current audio analysis of the relocated source song",
                   &SourceSong::OnStopAnalysis);
  AddMemberCommand("StartBeatgridEdit", "Start editing beatgrid.",
                   &SourceSong::OnStartBeatgridEdit);
  AddMemberCommand("SaveBeatgridEdit", "Save beatgrid edit.", &SourceSong::OnSaveBeatgridEdit);
  AddMemberCommand("CancelBeatgridEdit", "Cancel editing the beatgrid.",
                   &SourceSong::OnCancelBeatgridEdit);
  AddMemberCommand("StartBeatgridTapTempo", "Start beatgrid tap tempo action.",
                   &SourceSong::OnStartTapTempo);
  AddMemberCommand("EndBeatgridTapTempo", "End beatgrid tap tempo action.",
                   &SourceSong::OnEndTapTempo);
  AddMemberCommand("EnableWarpline", "Enable Warpline (VORN pitch shifting method).",
                   &SourceSong::OnEnableWarpline);
}

// Does nothing while the song has no Application above it, so handlers can call it without a check
// of their own.
void SourceSong::SendAnalyticsEvent(const char* action, const char* label) const {
  if (Application* application = FindAncestor<Application>()) {
    application->SendAnalyticsEvent("Project", action, label);
  }
}

// Completes the command with a final position and a colour, then lets the slice palette carry it
// out. The palette's own response goes back to the caller unchanged.
data::CommandResponse SourceSong::OnSetSlice(const data::DataCommand& command,
                                             const data::CallerID& caller) {
  data::DataCommand copy(command);
  // The play head is the starting value, and a position given in the command takes its place.
  double position = playheadPosition.Get();
  command.GetDoubleParameter("slice_position", position);

  const Project* project = FindAncestor<Project>();
  if (project != nullptr && project->quantize.Get()) {
    // During an edit the slice must snap to the grid being edited, not to the stored one that a
    // save will replace.
    const std::string& text = beatgridEditModeOn.Get() ? editModeTempoMap.Get() : tempoMap.Get();
    // Without a readable map there is no grid, so the position stays as it was given.
    if (const std::unique_ptr<musical_theory::TempoMap> map = ParseTempoMap(text)) {
      const std::int64_t end = map->SecondsToTicks(length.Get());
      const std::int64_t ticks = map->SecondsToTicks(position);
      // An empty result means that no grid line fits inside the song; the position then also stays
      // unsnapped.
      if (const auto snapped =
              musical_theory::QuantizeTicks(ticks, kQuantizeGridTicks, *map, end)) {
        position = map->TicksToSeconds(*snapped);
      }
    }
  }
  copy.SetParameter("slice_position", data::Variant(position));
  // The colour is looked up only after snapping, so it belongs to the place where the slice ends
  // up. A colour already in the command wins.
  if (!copy.HasParameter("slice_color")) {
    copy.SetParameter("slice_color", data::Variant(GetColourAtPosition(position).ToHexString()));
  }
  SlicePalette* palette = GetSlicePalette();
  if (palette == nullptr) return data::CommandResponse(kNoPalette);
  return palette->ProcessCommand(copy, caller);
}

data::CommandResponse SourceSong::OnStopAnalysis(const data::DataCommand& /*command*/,
                                                 const data::CallerID& /*caller*/) {
  // The handler stops nothing itself: the registered callbacks do the work. They get a null
  // sender, so they cannot tell who asked.
  StopAnalysisCallbacks.Invoke(nullptr);
  return data::CommandResponse();
}

// Opens an edit on working copies of the tempo map and its BPM. The stored pair stays untouched
// until OnSaveBeatgridEdit, which is why a cancel has nothing to restore.
data::CommandResponse SourceSong::OnStartBeatgridEdit(const data::DataCommand& command,
                                                      const data::CallerID& caller) {
  if (beatgridEditModeOn.Get()) return data::CommandResponse("Beatgrid is already being edited.");
  std::string text = tempoMap.Get();
  const data::Variant convert = command.GetParameter("convert_tempo_map");
  // Conversion happens only for a parameter that is present, a bool and true; in every other case
  // the stored text is taken over as it is.
  if (convert.Is<bool>() && convert.Get<bool>()) {
    text = ConvertTempoMapForEditing(text, downbeatIndex.Get());
    // The editor would otherwise open an empty grid, and a save would write it into the file.
    if (text.empty() && ParseTempoMap(tempoMap.Get()) != nullptr) {
      if (Application* application = FindAncestor<Application>()) {
        application->PostStatusMessage(Message(kClearedBeatgrid, "Warning", "", ""));
      }
    }
  }
  // Both working copies are filled before the flag goes up, so whoever reacts to the flag or to
  // the callbacks already finds the grid to edit.
  editModeTempoMap.Set(text, &caller);
  editModeOriginalBpm.Set(originalBpm.Get(), &caller);
  beatgridEditModeOn.Set(true, &caller);
  BeatgridEditStartedCallbacks.Invoke(&caller);
  SendAnalyticsEvent("Activate Grid Edit Mode", "");
  return data::CommandResponse();
}

data::CommandResponse SourceSong::OnSaveBeatgridEdit(const data::DataCommand& /*command*/,
                                                     const data::CallerID& caller) {
  if (!beatgridEditModeOn.Get()) return data::CommandResponse("Beatgrid has not been edited.");
  // The index counts markers of the old map, so it goes back to the first marker before the new
  // map is stored. In the other order an observer of the map could pair it with an outdated index.
  if (downbeatIndex.Get() != 0) downbeatIndex.Set(0, &caller);
  tempoMap.Set(editModeTempoMap.Get(), &caller);
  originalBpm.Set(editModeOriginalBpm.Get(), &caller);
  // The working copies are cleared only after they have been stored and the flag is down;
  // otherwise observers would see an empty grid while the edit still counts as open.
  beatgridEditModeOn.Set(false, &caller);
  editModeTempoMap.Set("", &caller);
  editModeOriginalBpm.Set(0.0, &caller);
  // The callbacks come last, when the stored values, the flag and the working copies all agree.
  BeatgridEditSavedCallbacks.Invoke(&caller);
  SendAnalyticsEvent("Save beatgrid edit", "");
  return data::CommandResponse();
}

// Drops the working copies and leaves the stored map, BPM and downbeat alone. The saved callbacks
// are not invoked, and the flag goes down first, as in a save.
data::CommandResponse SourceSong::OnCancelBeatgridEdit(const data::DataCommand& /*command*/,
                                                       const data::CallerID& caller) {
  if (!beatgridEditModeOn.Get()) return data::CommandResponse("Beatgrid has not been edited.");
  beatgridEditModeOn.Set(false, &caller);
  editModeTempoMap.Set("", &caller);
  editModeOriginalBpm.Set(0.0, &caller);
  return data::CommandResponse();
}

data::CommandResponse SourceSong::OnStartTapTempo(const data::DataCommand& /*command*/,
                                                  const data::CallerID& caller) {
  if (!beatgridEditModeOn.Get()) return data::CommandResponse("Beatgrid must be in edit mode.");
  // The text doubles as the state of the action: non-empty means that tapping is under way.
  if (!tappingTempoMap.Get().empty()) {
    return data::CommandResponse("Beatgrid Tap Tempo action has already started.");
  }
  // Tapping works on a third copy, so the edited grid keeps its value until OnEndTapTempo writes
  // the result back.
  tappingTempoMap.Set(editModeTempoMap.Get(), &caller);
  return data::CommandResponse();
}

data::CommandResponse SourceSong::OnEndTapTempo(const data::DataCommand& /*command*/,
                                                const data::CallerID& caller) {
  if (!beatgridEditModeOn.Get()) return data::CommandResponse("Beatgrid must be in edit mode.");
  if (tappingTempoMap.Get().empty()) {
    return data::CommandResponse("Beatgrid Tap Tempo action was not started.");
  }
  // The result must be copied before the text is cleared, since clearing it is also what marks the
  // action as ended.
  editModeTempoMap.Set(tappingTempoMap.Get(), &caller);
  tappingTempoMap.Set("", &caller);
  return data::CommandResponse();
}

data::CommandResponse SourceSong::OnEnableWarpline(const data::DataCommand& command,
                                                   const data::CallerID& caller) {
  const data::Variant enable = command.GetParameter("enable");
  // Checked before anything changes, so a missing or non-bool parameter leaves the method and all
  // offsets as they were.
  if (!enable.Is<bool>()) return data::CommandResponse("Command must specify enable parameter");
  const bool on = enable.Get<bool>();
  SendAnalyticsEvent("Toggle Warpline", on ? "On" : "Off");
  pitchShiftingMethod.Set(on ? audio::PitchShiftingMethod::VORN
                             : audio::PitchShiftingMethod::RESAMPLER_WITH_KEY_PRECENDENCE,
                          &caller);
  // Switching on leaves only whole semitones: the song's cents go to 0 and each slice's offset is
  // rounded. Switching off does not bring the old values back.
  if (on) {
    // These follow-up changes carry an ID of their own instead of the caller's, which marks them
    // apart from the change the caller asked for.
    const data::CallerID anonymous;
    if (keyCentOffset.Get() != 0.0) keyCentOffset.Set(0.0, &anonymous);
    if (SlicePalette* palette = GetSlicePalette()) {
      palette->ForEachSlice([&anonymous](Slice& slice) {
        // Halves round away from zero: 1.5 becomes 2, -1.5 becomes -2 and 1.4 becomes 1. Offsets
        // that are already whole are not set again.
        const double rounded = std::round(slice.keySemitoneOffset.Get());
        if (rounded != slice.keySemitoneOffset.Get())
          slice.keySemitoneOffset.Set(rounded, &anonymous);
      });
    }
  }
  return data::CommandResponse();
}

}  // namespace corvane::quillfin::model
