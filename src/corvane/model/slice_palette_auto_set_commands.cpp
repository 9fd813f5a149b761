// The palette's auto-set and slicer commands: they check the parameter and the mode, and leave
// the work to the auto-set controller that listens.
#include <string>

#include "corvane/log/log.h"
#include "corvane/model/slice_palette.h"

namespace corvane::quillfin::model {

// Binds the three command names to their handlers. None of the handlers changes a value of the
// palette itself: each one checks its input and then invokes one listener list.
void SlicePalette::RegisterAutoSetCommands() {
  AddMemberCommand("AutoSetSlices",
                   "Auto set all the available pads in this slice palette depending on what auto "
                   "set mode is selected",
                   &SlicePalette::OnAutoSetSlices);
  AddMemberCommand("ChangeSlicerLength", "Increase or decrease the slicer length",
                   &SlicePalette::OnChangeSlicerLength);
  AddMemberCommand("ShiftSlicerSlices", "Shift the slicer slices either forward or backward",
                   &SlicePalette::OnShiftSlicerSlices);
}

// Reads no parameter. The mode comes from autoSetModeState, so a sender has to choose it there
// before sending the command.
data::CommandResponse SlicePalette::OnAutoSetSlices(const data::DataCommand& /*command*/,
                                                    const data::CallerID& caller) {
  const AutoSetMode mode = autoSetModeState.Get();
  // The chosen mode and the list of enabled modes are separate values, so the chosen one can be
  // missing from the list. That case is logged, and the sender gets the same empty answer as after
  // a run.
  if (IsAutoSetModeEnabled(mode)) {
    AutoSetCallbacks.Invoke(mode, &caller);
  } else {
    CORVANE_LOG(INFO, log::Model) << "Auto set mode needs to be enabled: "
                                  << static_cast<int>(mode);
  }
  return data::CommandResponse();
}

data::CommandResponse SlicePalette::OnChangeSlicerLength(const data::DataCommand& command,
                                                         const data::CallerID& caller) {
  std::string action;
  if (!command.GetStringParameter("action", action)) {
    return data::CommandResponse("Can't get the action parameter from the command");
  }
  // The match is exact and in lower case, so "Increment" ends in the refusal below. The listeners
  // get only the direction of the step, and the new length is theirs to work out.
  if (action == "increment") {
    SlicerLengthCallbacks.Invoke(AutoSetSlicerLengthAction::INCREMENT, &caller);
  } else if (action == "decrement") {
    SlicerLengthCallbacks.Invoke(AutoSetSlicerLengthAction::DECREMENT, &caller);
  } else {
    return data::CommandResponse(
        "Invalid parameter! You should either increase or decrease the slicer length!");
  }
  return data::CommandResponse();
}

data::CommandResponse SlicePalette::OnShiftSlicerSlices(const data::DataCommand& command,
                                                        const data::CallerID& caller) {
  std::string direction;
  if (!command.GetStringParameter("direction", direction)) {
    return data::CommandResponse("Can't get the direction parameter from the command");
  }
  // As with the length, only a direction is passed on and any other text is refused before a
  // listener is called.
  if (direction == "forward") {
    SlicerShiftCallbacks.Invoke(AutoSetSlicerShiftDirection::FORWARD, &caller);
  } else if (direction == "backward") {
    SlicerShiftCallbacks.Invoke(AutoSetSlicerShiftDirection::BACKWARD, &caller);
  } else {
    return data::CommandResponse(
        "Invalid parameter! You should shift the slices either forward or backward!");
  }
  return data::CommandResponse();
}

}  // namespace corvane::quillfin::model
