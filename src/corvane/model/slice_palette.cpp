/*
 * Holds the palette's values and works on its pads. The constructor declares the values, names
 * their special numbers, registers the commands and replaces the child commands, so that outside
 * undo and redo they refuse. The pad methods count pads in child order, which gives the index that
 * playingSliceIndex holds. The list of enabled modes is changed by replacing it as a whole.
 */
#include "corvane/model/slice_palette.h"

#include <algorithm>
#include <utility>

#include "corvane/data/action_list.h"
#include "corvane/data/data_registry.h"
#include "corvane/model/slice.h"
#include "corvane/model/slice_pad.h"
#include "corvane/model/value_constraints.h"

namespace corvane::quillfin::model {
namespace {

// These name the two trailing flags of CreateDataValue, undo first. ProjectSchema leaves transient
// values out of its schema, so changing kTransient on a value alters the stored form and the
// schema checksum.
constexpr bool kSkipUndo = true;
constexpr bool kTransient = true;

}  // namespace

SlicePalette::SlicePalette()
    : DataGroup("slicePalette",
                "This data group contains the information of a palette slices, e.g. auto set mode "
                "/ slicer slice length / slicer slice positions ... etc.",
                {{"slicePad", ONE_TO_MANY}}),
      momentary(*CreateDataValue<bool>(
          "Momentary", true,
          "Whether or not the pads within the palette should be momentary when they are "
          "triggered")),
      polyphonicMode(*CreateDataValue<bool>(
          "PolyphonicMode", false,
          "If true then multiple cues can be played at once.  If false a new cue will stop the "
          "previous cue.")),
      autoSetModeState(*CreateDataValue<AutoSetMode>("AutoSetModeState", AutoSetMode::FIND_SAMPLES,
                                                     "The current selected auto set mode",
                                                     kSkipUndo)),
      slicerSliceLength(*CreateDataValue<data::BeatFraction>(
          "SlicerSliceLength", data::BeatFraction::ONE_BEAT,
          "The length of current slicer slice (1/4/8/16 beats)")),
      currentSlicerSlicePositions(*CreateDataValue<std::vector<double>>(
          "CurrentSlicerSlicePositions", {},
          "The positions of current slicer slice in the source audio track")),
      playingSliceIndex(*CreateDataValue<int>("PlayingSliceIndex", NOT_PLAYING,
                                              "The index of the current playing slice", kSkipUndo,
                                              kTransient)),
      selectedSlices(*CreateDataValue<std::vector<int>>(
          "SelectedSlices", {}, "The indices of the selected slices, if any", kSkipUndo,
          kTransient)),
      keyboardModeIndex(*CreateDataValue<int>(
          "KeyboardModeIndex", UNDEFINED_SLICE_PAD_INDEX,
          "The index of the slice for which keyboard mode is enabled", kSkipUndo)),
      selectedParameterTab(*CreateDataValue<unsigned>("SelectedParameterTab", PARAMETERS_TAB_INDEX,
                                                      "The index of the selected parameter tab",
                                                      kSkipUndo)),
      availableAutoSetModes(*CreateDataValue<std::vector<AutoSetMode>>(
          "AvailableAutoSetModes",
          {AutoSetMode::KEY_SHIFT_PAD, AutoSetMode::RANDOM, AutoSetMode::SLICER,
           AutoSetMode::FIND_SAMPLES, AutoSetMode::MIXDESK},
          "Available auto set modes in display order", kSkipUndo, kTransient)),
      enabledAutoSetModes(*CreateDataValue<std::vector<AutoSetMode>>(
          "EnabledAutoSetModes",
          {AutoSetMode::RANDOM, AutoSetMode::SLICER, AutoSetMode::FIND_SAMPLES},
          "Enabled auto set modes", kSkipUndo, kTransient)) {
  RefuseUndeclaredValues();
  playingSliceIndex.SetNamedValue("NOT_PLAYING", NOT_PLAYING);
  playingSliceIndex.SetNamedValue("SOURCE_SONG_INDEX", SOURCE_SONG_INDEX);
  keyboardModeIndex.SetNamedValue("UNDEFINED_SLICE_PAD_INDEX", UNDEFINED_SLICE_PAD_INDEX);
  Constrain(selectedParameterTab, PARAMETERS_TAB_INDEX, OUTPUT_TAB_INDEX, PARAMETERS_TAB_INDEX);
  selectedParameterTab.SetNamedValue("PARAMETERS_TAB_INDEX", PARAMETERS_TAB_INDEX);
  selectedParameterTab.SetNamedValue("OUTPUT_TAB_INDEX", OUTPUT_TAB_INDEX);
  RegisterPadCommands();
  RegisterAutoSetCommands();
  // The plain and the "Did" form go to the same check. Each processor holds this palette's address
  // and so must not be run after the palette is gone.
  for (const char* name : {"InsertChildGroup", "DidInsertChildGroup"}) {
    ReplaceCommand(name, CommandProcessor("Add a child group given the index",
                                          [this](const data::DataCommand& command,
                                                 const data::CallerID& caller) {
                                            return OnChildCommand(command, caller, true);
                                          }));
  }
  for (const char* name : {"RemoveChildGroup", "DidRemoveChildGroup"}) {
    ReplaceCommand(name, CommandProcessor("Remove a child group given the index",
                                          [this](const data::DataCommand& command,
                                                 const data::CallerID& caller) {
                                            return OnChildCommand(command, caller, false);
                                          }));
  }
}

data::CommandResponse SlicePalette::OnChildCommand(const data::DataCommand& command,
                                                   const data::CallerID& caller, bool insert) {
  // Undo and redo put back the pads that the project controller inserted; a client may not add a
  // 33rd pad, which the engine's 32-entry tables could not hold, nor take one away.
  const data::DataRegistry* registry = GetRegistry();
  // A palette outside a registry has no history, and the commands are refused there too.
  const data::ActionList* history = registry != nullptr ? registry->GetActionList() : nullptr;
  if (history == nullptr || !history->IsReplaying()) {
    return data::CommandResponse("The slice palette always has 32 pads");
  }
  return insert ? OnInsertChildGroup(command, caller) : OnRemoveChildGroup(command, caller);
}

// Only pads are counted: with the children pad, other, pad, index 1 gives the third child. An
// index past the last pad gives null.
SlicePad* SlicePalette::GetSlicePad(unsigned index) const {
  unsigned ordinal = 0;
  for (const auto& child : GetChildGroups()) {
    auto* pad = dynamic_cast<SlicePad*>(child.get());
    if (pad == nullptr) continue;
    if (ordinal++ == index) return pad;
  }
  return nullptr;
}

// The order is the one GetSlicePad counts in, so entry i of this list is the pad of index i.
std::vector<SlicePad*> SlicePalette::GetSlicePads() const {
  std::vector<SlicePad*> pads;
  for (const auto& child : GetChildGroups()) {
    if (auto* pad = dynamic_cast<SlicePad*>(child.get())) pads.push_back(pad);
  }
  return pads;
}

// Places in this list are not pad indices: if pad 1 of the pads 0, 1 and 2 is a favourite, entry 1
// is pad 2.
std::vector<SlicePad*> SlicePalette::GetAvailablePads() const {
  std::vector<SlicePad*> pads = GetSlicePads();
  pads.erase(std::remove_if(pads.begin(), pads.end(),
                            [](const SlicePad* pad) { return pad->favourite.Get(); }),
             pads.end());
  return pads;
}

void SlicePalette::ClearAvailablePads(const data::CallerID& requester) {
  // Goes through all pads instead of GetAvailablePads, because i has to be the real pad index for
  // the comparison with playingSliceIndex.
  const std::vector<SlicePad*> pads = GetSlicePads();
  for (std::size_t i = 0; i < pads.size(); ++i) {
    if (pads[i]->favourite.Get()) continue;
    pads[i]->RemoveAllChildGroups(&requester);
    // Playing is reset only when it points to a pad cleared here; a favourite that plays keeps
    // both its slice and the index.
    if (playingSliceIndex.Get() == static_cast<int>(i))
      playingSliceIndex.Set(NOT_PLAYING, &requester);
  }
}

void SlicePalette::ForEachSlice(const std::function<void(Slice&)>& function) const {
  // The loop runs over a list of pad pointers taken beforehand, so the function may remove the
  // slice it is given, but it must not remove pads.
  for (SlicePad* pad : GetSlicePads()) {
    if (Slice* slice = pad->GetSlice()) function(*slice);
  }
}

void SlicePalette::RemoveSlicesBeyond(double length) {
  for (SlicePad* pad : GetSlicePads()) {
    const Slice* slice = pad->GetSlice();
    if (slice == nullptr) continue;
    // Both ends are tested because a reversed slice has its start as the later one: with a length
    // of 10, a slice from 12 to 8 goes. One that ends exactly at 10 stays. Favourites are not
    // spared here.
    if (slice->startPosition.Get() > length || slice->endPosition.Get() > length) {
      pad->RemoveAllChildGroups(nullptr);
    }
  }
}

void SlicePalette::SetAutoSetModeEnabled(AutoSetMode mode, bool enabled,
                                         const data::CallerID& requester) {
  // Changes a copy and sets it back in one piece, so the value never holds a half-changed list.
  std::vector<AutoSetMode> modes = enabledAutoSetModes.Get();
  const auto found = std::find(modes.begin(), modes.end(), mode);
  // Nothing is set when the mode is already in the wanted state. This also keeps a mode from being
  // entered twice and makes sure that found is a real element when it is erased below.
  if (enabled == (found != modes.end())) return;
  if (enabled) {
    // A mode enabled later goes to the end, so the list follows the order of enabling, not the
    // display order: KEY_SHIFT_PAD added to the default list comes fourth.
    modes.push_back(mode);
  } else {
    modes.erase(found);
  }
  enabledAutoSetModes.Set(std::move(modes), &requester);
}

bool SlicePalette::IsAutoSetModeEnabled(AutoSetMode mode) const {
  const std::vector<AutoSetMode>& modes = enabledAutoSetModes.Get();
  return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

}  // namespace corvane::quillfin::model
