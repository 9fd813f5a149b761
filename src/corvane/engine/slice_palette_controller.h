#pragma once
// Lays a new cue on a pad when the palette's "SetSlice" command asks for one, and keeps two
// palette values in step with the pads: the pad in keyboard mode becomes the selection, and a pad
// whose slice goes leaves both the selection and keyboard mode. Message thread only.

#include "corvane/core/color.h"
#include "corvane/data/data_connection.h"
#include "corvane/model/slice_palette.h"

namespace corvane::quillfin::model {
class Slice;
class SlicePad;
}  // namespace corvane::quillfin::model

namespace corvane::quillfin::engine {

class SlicePaletteController : public model::SlicePalette::PaletteInterface {
 public:
  explicit SlicePaletteController(model::SlicePalette& palette);
  ~SlicePaletteController() override;

  // Replaces the pad's slice (a favourite's too) by a cue at the position; false without a pad.
  bool SetSlice(int pad_index, double position, Color color) override;

 private:
  // The pad in keyboard mode becomes the single selected pad.
  void KeyboardModeChanged(int index);
  // Runs just before the pad's slice is removed, while the pad still holds it.
  void SliceRemoving(const model::Slice& slice);

  data::DataConnection connection_;
  model::SlicePalette& palette_;
};

}  // namespace corvane::quillfin::engine
