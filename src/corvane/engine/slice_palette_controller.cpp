/*
 * Keeps the palette's selection and keyboard index true to its pads. The constructor registers on
 * the keyboard index and, through nested child connections, on the slices inside the pads, so the
 * removal of a slice ends in SliceRemoving. That method finds the pad by comparing slice pointers,
 * which works while the pad still holds the slice.
 */
#include "corvane/engine/slice_palette_controller.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "corvane/model/slice.h"
#include "corvane/model/slice_pad.h"

namespace corvane::quillfin::engine {

SlicePaletteController::SlicePaletteController(model::SlicePalette& palette) : palette_(palette) {
  palette_.AttachController<model::SlicePalette::PaletteInterface>(*this);
  connection_.KeepHandle(&palette_,
                         palette_.keyboardModeIndex.GetTypedCallbacks().Add(
                             connection_, [this](const int& index) { KeyboardModeChanged(index); },
                             &connection_.GetCallerID()));
  // Called once by hand so that an index set before this controller existed also reaches the
  // selection.
  KeyboardModeChanged(palette_.keyboardModeIndex.Get());
  connection_.ConnectChildGroups<model::SlicePad>(
      palette_,
      [this](model::SlicePad& pad) {
        connection_.ConnectChildGroups<model::Slice>(
            pad, [](model::Slice&) {}, [this](model::Slice& slice) { SliceRemoving(slice); });
      },
      [](model::SlicePad&) {});
}

SlicePaletteController::~SlicePaletteController() {
  palette_.DetachController<model::SlicePalette::PaletteInterface>();
}

bool SlicePaletteController::SetSlice(int pad_index, double position, Color color) {
  if (pad_index < 0) return false;
  model::SlicePad* pad = palette_.GetSlicePad(static_cast<unsigned>(pad_index));
  if (pad == nullptr) return false;
  // The old slice goes first and passes through SliceRemoving, so a pad that was selected or in
  // keyboard mode is neither when the new cue arrives.
  pad->RemoveAllChildGroups(nullptr);
  auto slice = std::make_unique<model::Slice>();
  slice->startPosition.Set(position);
  slice->endPosition.Set(position);
  slice->color.Set(color);
  pad->AddChildGroup(std::move(slice));
  return true;
}

void SlicePaletteController::KeyboardModeChanged(int index) {
  // A negative index leaves the last selection standing.
  if (index < 0) return;
  palette_.selectedSlices.Set(std::vector<int>{index}, nullptr);
}

void SlicePaletteController::SliceRemoving(const model::Slice& slice) {
  const auto holds = [this, &slice](int index) {
    if (index < 0) return false;
    const model::SlicePad* pad = palette_.GetSlicePad(static_cast<unsigned>(index));
    return pad != nullptr && pad->GetSlice() == &slice;
  };
  const int keyboard = palette_.keyboardModeIndex.Get();
  if (keyboard != model::SlicePalette::UNDEFINED_SLICE_PAD_INDEX && holds(keyboard)) {
    palette_.keyboardModeIndex.Set(model::SlicePalette::UNDEFINED_SLICE_PAD_INDEX, nullptr);
  }
  const std::vector<int>& selection = palette_.selectedSlices.Get();
  // Edits a copy, as selection refers to the palette's own vector: with {3, 5} and the slice on
  // pad 5, {3} is written back.
  std::vector<int> kept = selection;
  for (int index : selection) {
    if (!holds(index)) continue;
    kept.erase(std::remove(kept.begin(), kept.end(), index), kept.end());
    break;
  }
  if (kept != palette_.selectedSlices.Get()) palette_.selectedSlices.Set(std::move(kept), nullptr);
}

}  // namespace corvane::quillfin::engine
