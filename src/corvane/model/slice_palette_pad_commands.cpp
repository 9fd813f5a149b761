// The palette's pad commands: deleting, clearing, duplicating and swapping pads, laying a slice
// through the palette controller, starting and stopping pads, re-colouring the slices.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "corvane/data/data_group_factory.h"
#include "corvane/log/log.h"
#include "corvane/model/command_answers.h"
#include "corvane/model/slice.h"
#include "corvane/model/slice_pad.h"
#include "corvane/model/slice_palette.h"
#include "corvane/model/source_song.h"

namespace corvane::quillfin::model {
namespace {

// Both defaults are on the MIDI scale of 0 to 127 and are divided by 127 before they reach a
// listener: 100 becomes about 0.787 and 64 about 0.504.
constexpr int kDefaultVelocity = 100;
constexpr int kDefaultReleaseVelocity = 64;

// Takes a signed index so that negative numbers are refused before the callers cast to unsigned.
// The 32 has to stay equal to SlicePalette::kPadCount.
bool IsPadIndex(std::int32_t index) { return index >= 0 && index < 32; }

// The velocity parameter as a fraction of 127: the given one in 0..127, the default when absent,
// the fallback with a warning when out of range.
float ReadVelocity(const data::DataCommand& command, int fallback) {
  std::int32_t velocity = kDefaultVelocity;
  // Both ends of the range are valid: 0 gives 0.0 and 127 gives 1.0. A "PadOff" with velocity 200
  // is logged and goes on with its fallback of 64, so a bad velocity does not refuse the command.
  if (command.GetIntParameter("velocity", velocity) && (velocity < 0 || velocity > 127)) {
    CORVANE_LOG(WARNING, log::Model) << "Velocity is out of range 0-127";
    velocity = fallback;
  }
  return static_cast<float>(velocity) / 127.0f;
}

// Reads "slice_index" for "PadOn" and "PadOff"; a refusal when it is missing or negative.
bool ReadPadIndex(const data::DataCommand& command, std::int32_t& index,
                  data::CommandResponse& refusal) {
  if (!command.GetIntParameter("slice_index", index)) {
    refusal = data::CommandResponse("Can't get the slice index from the command.");
    return false;
  }
  // The handlers cast the index to unsigned after this check; without it, -1 would reach the
  // listeners as 4294967295.
  if (index < 0) {
    refusal = data::CommandResponse("Index must be positive value.");
    return false;
  }
  return true;
}

}  // namespace

void SlicePalette::RegisterPadCommands() {
  // The two delete commands share one handler and differ only in its last argument. That extra
  // argument is why they are wrapped in lambdas instead of being registered as plain members.
  AddCommand("DeleteSelection",
             CommandProcessor(
                 "Delete all the selected pads regardless of whether they are favourited or not",
                 [this](const data::DataCommand& command, const data::CallerID& caller) {
                   return OnDeleteSelection(command, caller, true);
                 }));
  AddCommand(
      "DeleteNonfavouritedSelection",
      CommandProcessor("Delete all the selected pads that are not currently favourited",
                       [this](const data::DataCommand& command, const data::CallerID& caller) {
                         return OnDeleteSelection(command, caller, false);
                       }));
  AddMemberCommand("ClearPad",
                   "Clear a designated pad regardless of whether it is favourited or not",
                   &SlicePalette::OnClearPad);
  AddMemberCommand("DuplicatePad",
                   "Duplicate a pad to another target pad if the target pad is not favourited",
                   &SlicePalette::OnDuplicatePad);
  AddMemberCommand("SwapPads", "Swap two pads", &SlicePalette::OnSwapPads);
  AddMemberCommand("SetSlice", "Create a new cue with specified colour and position",
                   &SlicePalette::OnSetSlice);
  AddMemberCommand("PadOn", "Activate a pad", &SlicePalette::OnPadOn);
  AddMemberCommand("PadOff", "Deactivate a pad", &SlicePalette::OnPadOff);
  AddMemberCommand("UpdatePadColors", "Update the color of all pads",
                   &SlicePalette::OnUpdatePadColors);
}

data::CommandResponse SlicePalette::OnDeleteSelection(const data::DataCommand& /*command*/,
                                                      const data::CallerID& caller,
                                                      bool with_favourites) {
  // A copy, because the loop below and the comparison with the kept indices need the selection as
  // it was when the command came in.
  const std::vector<int> selected = selectedSlices.Get();
  // The playing index is reset before any pad loses its slice, so observers of the removal no
  // longer find a selected pad marked as playing.
  if (std::find(selected.begin(), selected.end(), playingSliceIndex.Get()) != selected.end()) {
    playingSliceIndex.Set(NOT_PLAYING, &caller);
  }
  bool missing = false;
  std::vector<int> kept;
  std::vector<SlicePad*> deleted;
  // Sorts the selection into pads to empty and indices that stay selected, changing nothing yet.
  // With {3, 5, 40}, pad 5 a favourite and favourites spared, pad 3 is deleted and {5, 40} is
  // kept; 40 has no pad and sets the missing flag.
  for (int index : selected) {
    SlicePad* pad = index >= 0 ? GetSlicePad(static_cast<unsigned>(index)) : nullptr;
    if (pad == nullptr) {
      missing = true;
      kept.push_back(index);
    } else if (with_favourites || !pad->favourite.Get()) {
      deleted.push_back(pad);
    } else {
      kept.push_back(index);
    }
  }
  // The selection shrinks before the pads are emptied, so observers of the removal do not see a
  // deleted pad still selected. Nothing is set when every index was kept.
  if (kept != selected) selectedSlices.Set(kept, &caller);
  for (SlicePad* pad : deleted) {
    pad->RemoveAllChildGroups(&caller);
    // An emptied pad must not stay a favourite, or GetAvailablePads would go on leaving it out and
    // auto-set could not fill it.
    if (pad->favourite.Get()) pad->favourite.Set(false, &caller);
  }
  // This refusal comes after the work: the pads that were found have already been emptied, so a
  // sender must not read it as "nothing changed".
  if (missing) return Refusal("Selected slice indices will always have a corresponding slice pad");
  return data::CommandResponse();
}

data::CommandResponse SlicePalette::OnClearPad(const data::DataCommand& command,
                                               const data::CallerID& caller) {
  std::int32_t index = 0;
  if (!command.GetIntParameter("pad_index", index)) {
    return Refusal("Can't get the required pad_index parameter from the command");
  }
  SlicePad* pad = index >= 0 ? GetSlicePad(static_cast<unsigned>(index)) : nullptr;
  if (pad == nullptr) {
    return Refusal(
        "Can't find the corresponding slice pad, check if the pad_index you passed in is valid");
  }
  // An empty pad is left as it is, its favourite flag included, and the command still succeeds.
  // The selection and the playing index are not touched here, unlike in OnDeleteSelection.
  if (pad->GetSlice() != nullptr) {
    pad->RemoveAllChildGroups(&caller);
    if (pad->favourite.Get()) pad->favourite.Set(false, &caller);
  }
  return data::CommandResponse();
}

data::CommandResponse SlicePalette::OnDuplicatePad(const data::DataCommand& command,
                                                   const data::CallerID& caller) {
  std::int32_t source_index = 0;
  std::int32_t target_index = 0;
  if (!command.GetIntParameter("source_pad_index", source_index) ||
      !command.GetIntParameter("target_pad_index", target_index)) {
    return Refusal("Can't get all the required parameters from the command");
  }
  // An index outside 0 to 31 ends the command with an empty answer and no change, whereas a
  // missing parameter or an empty source pad is refused with a text.
  if (!IsPadIndex(source_index) || !IsPadIndex(target_index)) return data::CommandResponse();
  SlicePad* source = GetSlicePad(static_cast<unsigned>(source_index));
  const Slice* slice = source != nullptr ? source->GetSlice() : nullptr;
  if (slice == nullptr) {
    return Refusal(
        "Can't find the source slice, check if the source_pad_index you passed in is valid");
  }
  SlicePad* target = GetSlicePad(static_cast<unsigned>(target_index));
  if (target == nullptr) {
    return Refusal(
        "Can't find the target slice pad, check if the target_pad_index you passed in is valid");
  }
  // A favourite target is protected: the command ends quietly and the target keeps its slice.
  if (target->favourite.Get()) return data::CommandResponse();
  // The copy is made before the target is emptied. If both indices name the same pad, emptying
  // first would destroy the slice that is being copied. Without a factory or a copy, nothing has
  // changed yet.
  std::unique_ptr<Slice> copy = GetFactory() != nullptr ? slice->Clone(*GetFactory()) : nullptr;
  if (!copy) return data::CommandResponse();

  if (target->GetSlice() != nullptr) target->RemoveAllChildGroups(&caller);
  target->AddChildGroup(std::move(copy));
  // Only true needs to be passed on, because a favourite target has already left the method above.
  if (source->favourite.Get()) target->favourite.Set(true, &caller);
  const data::CallerID everybody;
  selectedSlices.Set({source_index}, &everybody);
  return data::CommandResponse();
}

data::CommandResponse SlicePalette::OnSwapPads(const data::DataCommand& command,
                                               const data::CallerID& /*caller*/) {
  std::int32_t source_index = 0;
  std::int32_t target_index = 0;
  if (!command.GetIntParameter("source_pad_index", source_index) ||
      !command.GetIntParameter("target_pad_index", target_index)) {
    return Refusal("Could not get slice indices from the command!");
  }
  if (!IsPadIndex(source_index) || !IsPadIndex(target_index)) return data::CommandResponse();
  SlicePad* source = GetSlicePad(static_cast<unsigned>(source_index));
  SlicePad* target = GetSlicePad(static_cast<unsigned>(target_index));
  if (source == nullptr || target == nullptr) {
    return Refusal("Could not get slice pads from given indices!");
  }
  // The swap works through clones, which need the factory. It is checked before the first removal,
  // so a palette without one keeps both pads as they were.
  data::DataGroupFactory* factory = GetFactory();
  if (factory == nullptr) return data::CommandResponse();

  // Every change of a swap is heard by every observer, the sender's too.
  const data::CallerID everybody;
  // Read before the first change, so that the decision at the end rests on the state from before
  // the swap, whatever observers do in between.
  const int keyboard = keyboardModeIndex.Get();
  // Swapping pad 2 (slice A) with pad 7 (slice B) clones A and empties pad 2, clones B and empties
  // pad 7, puts the copy of B on pad 2 and then the copy of A on pad 7. Each clone is taken before
  // its original is removed. Equal indices work too: the second block finds the pad empty and the
  // copy goes back onto it.
  std::unique_ptr<Slice> from_source;
  if (const Slice* slice = source->GetSlice()) {
    from_source = slice->Clone(*factory);
    source->RemoveAllChildGroups(&everybody);
  }
  if (const Slice* slice = target->GetSlice()) {
    std::unique_ptr<Slice> from_target = slice->Clone(*factory);
    target->RemoveAllChildGroups(&everybody);
    if (from_target) source->AddChildGroup(std::move(from_target));
  }
  // The selection follows the slice that came from the source pad, so it becomes {7} in a swap of
  // 2 with 7. An empty source pad leaves nothing to follow and clears the selection.
  if (from_source) {
    target->AddChildGroup(std::move(from_source));
    selectedSlices.Set({target_index}, &everybody);
  } else {
    selectedSlices.Set({}, &everybody);
  }
  // Both flags are read before either is written; otherwise the second write would copy back the
  // value just set and both pads would end up equal.
  const bool source_favourite = source->favourite.Get();
  const bool target_favourite = target->favourite.Get();
  target->favourite.Set(source_favourite, &everybody);
  source->favourite.Set(target_favourite, &everybody);
  // The keyboard index follows its slice: when it was 7 in a swap of 2 with 7 it becomes 2, and
  // the other way round. Any other index stays. Testing the saved value keeps the first change
  // from being undone by the second branch.
  if (keyboard == target_index) {
    keyboardModeIndex.Set(source_index, &everybody);
  } else if (keyboard == source_index) {
    keyboardModeIndex.Set(target_index, &everybody);
  }
  return data::CommandResponse();
}

data::CommandResponse SlicePalette::OnSetSlice(const data::DataCommand& command,
                                               const data::CallerID& /*caller*/) {
  std::int32_t index = 0;
  double position = 0.0;
  std::string color_text;
  if (!command.GetIntParameter("slice_index", index) ||
      !command.GetDoubleParameter("slice_position", position) ||
      !command.GetStringParameter("slice_color", color_text)) {
    return data::CommandResponse(
        "Can't get all the required parameters from the SetSliceCommand command");
  }
  // Laying a slice is the controller's work, so the command can do nothing while no controller is
  // attached and says so.
  PaletteInterface* controller = GetController<PaletteInterface>();
  if (controller == nullptr) {
    return data::CommandResponse("No slice palette controller is attached.");
  }
  // Six or eight characters that are no hexadecimal number read as the colour reads them.
  controller->SetSlice(index, position, Color(color_text));
  return data::CommandResponse();
}

data::CommandResponse SlicePalette::OnPadOn(const data::DataCommand& command,
                                            const data::CallerID& caller) {
  std::int32_t index = 0;
  data::CommandResponse refusal;
  if (!ReadPadIndex(command, index, refusal)) return refusal;
  const float velocity = ReadVelocity(command, kDefaultVelocity);
  // The palette starts no sound and does not set playingSliceIndex here; the listeners receive the
  // index and the velocity as a fraction, and act on them.
  PadOnCallbacks.Invoke(static_cast<unsigned>(index), velocity, &caller);
  return data::CommandResponse();
}

data::CommandResponse SlicePalette::OnPadOff(const data::DataCommand& command,
                                             const data::CallerID& caller) {
  std::int32_t index = 0;
  data::CommandResponse refusal;
  if (!ReadPadIndex(command, index, refusal)) return refusal;
  // This parameter is required and must hold a bool. It is checked before the velocity is read, so
  // a refused command logs no velocity warning.
  const data::Variant ignore_hold_mode = command.GetParameter("ignore_hold_mode");
  if (!ignore_hold_mode.Is<bool>()) {
    return data::CommandResponse("Can't get the ignore hold mode setting from the command.");
  }
  const float velocity = ReadVelocity(command, kDefaultReleaseVelocity);
  PadOffCallbacks.Invoke(static_cast<unsigned>(index), velocity, ignore_hold_mode.Get<bool>(),
                         &caller);
  return data::CommandResponse();
}

data::CommandResponse SlicePalette::OnUpdatePadColors(const data::DataCommand& /*command*/,
                                                      const data::CallerID& caller) {
  // The colours come from the song above the palette in the group tree, so a palette that is not
  // attached below one is refused.
  SourceSong* song = FindAncestor<SourceSong>();
  if (song == nullptr) {
    return Refusal(
        "The parent group source song data must exist when performing auto set functionality!");
  }
  // Each slice takes the colour at its own start position. Where the song has no usable band data,
  // each call draws a new random hue, so sending the command again can change the colours.
  ForEachSlice([&](Slice& slice) {
    slice.color.Set(song->GetColourAtPosition(slice.startPosition.Get()), &caller);
  });
  return data::CommandResponse();
}

}  // namespace corvane::quillfin::model
