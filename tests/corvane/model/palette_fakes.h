/*
 * Lets a test watch a slice palette and play its controller without an engine. One class stores
 * each callback it hears in a vector per list; the other attaches itself as the palette's
 * interface, logs SetSlice calls, and writes selection and keyboard mode back into the same
 * palette. Both register under their own caller identity and keep the handles in their
 * DataConnection base. The palette needs its pads before the controller is made and must outlive
 * it.
 */
#pragma once
// Stand-ins for the engine around a slice palette: recording listeners of its five lists, a
// recording palette controller, and the reactions of the slice-palette controller (a pad whose
// slice goes is deselected and leaves keyboard mode; a pad that enters keyboard mode is selected
// alone).

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvane/data/data_connection.h"
#include "corvane/model/slice_pad.h"
#include "corvane/model/slice_palette.h"

namespace corvane::quillfin::model::test {

struct PadEvent {
  unsigned index;
  float velocity;
  bool ignoreHoldMode;
  // Velocities are compared exactly, which suits values that are passed on without arithmetic.
  bool operator==(const PadEvent& other) const {
    return index == other.index && velocity == other.velocity &&
           ignoreHoldMode == other.ignoreHoldMode;
  }
};

// The callbacks capture this, so the object has to stay at its address while they are registered.
class RecordingListeners : public data::DataConnection {
 public:
  explicit RecordingListeners(SlicePalette& palette) {
    KeepHandle(palette.PadOnCallbacks.Add(
        *this,
        [this](unsigned index, float velocity) {
          // The pad-on callback carries no hold flag, so false stands in and one event type serves
          // both lists.
          padOn.push_back({index, velocity, false});
        },
        &GetCallerID()));
    KeepHandle(palette.PadOffCallbacks.Add(
        *this,
        [this](unsigned index, float velocity, bool ignore) {
          padOff.push_back({index, velocity, ignore});
        },
        &GetCallerID()));
    KeepHandle(palette.AutoSetCallbacks.Add(
        *this,
        [this](AutoSetMode mode) {
          autoSet.push_back(mode);
          // The hook runs after the mode is stored, so a test reacting inside it already finds the
          // mode in autoSet. Calling an empty std::function would throw, hence the check.
          if (onAutoSet) onAutoSet(mode);
        },
        &GetCallerID()));
    KeepHandle(palette.SlicerLengthCallbacks.Add(
        *this, [this](AutoSetSlicerLengthAction action) { lengths.push_back(action); },
        &GetCallerID()));
    KeepHandle(palette.SlicerShiftCallbacks.Add(
        *this, [this](AutoSetSlicerShiftDirection direction) { shifts.push_back(direction); },
        &GetCallerID()));
  }
  // The sum over the five lists; comparing it before and after an action shows whether anything
  // was called.
  std::size_t Calls() const {
    return padOn.size() + padOff.size() + autoSet.size() + lengths.size() + shifts.size();
  }

  std::vector<PadEvent> padOn;
  std::vector<PadEvent> padOff;
  std::vector<AutoSetMode> autoSet;
  std::vector<AutoSetSlicerLengthAction> lengths;
  std::vector<AutoSetSlicerShiftDirection> shifts;
  std::function<void(AutoSetMode)> onAutoSet;
};

struct SetSliceCall {
  int index;
  double position;
  Color color;
};

// The palette controller's interface and its reactions to pads and keyboard mode.
class FakePaletteController : public data::DataConnection, public SlicePalette::PaletteInterface {
 public:
  explicit FakePaletteController(SlicePalette& palette) : palette_(palette) {
    palette.AttachController<SlicePalette::PaletteInterface>(*this);
    // The pads are read once, and each listener keeps its pad's position; pads added later are not
    // watched.
    const std::vector<SlicePad*> pads = palette.GetSlicePads();
    for (std::size_t i = 0; i < pads.size(); ++i) {
      KeepHandle(pads[i]->AddChildRemovingCallback(
          *this, [this, i](data::DataGroup&, std::uint32_t) { SliceGoes(static_cast<int>(i)); }));
    }
    palette.keyboardModeIndex.AddCallback(
        Handles(),
        [this](const int& index) {
          // An index outside 0 to 31 leaves the selection as it is; one inside replaces the whole
          // list.
          if (index >= 0 && index < 32) palette_.selectedSlices.Set({index}, &GetCallerID());
        },
        &GetCallerID());
  }
  // Uses the palette once more, so the palette must still exist here.
  ~FakePaletteController() override { palette_.DetachController<SlicePalette::PaletteInterface>(); }

  // Reports success but lays no slice, so a test that needs one must add it itself.
  bool SetSlice(int pad_index, double position, Color color) override {
    calls.push_back({pad_index, position, color});
    return true;
  }

  std::vector<SetSliceCall> calls;

 private:
  void SliceGoes(int index) {
    std::vector<int> selected = palette_.selectedSlices.Get();
    selected.erase(std::remove(selected.begin(), selected.end(), index), selected.end());
    // Removing a slice from an unselected pad changes nothing, and then nothing is written. With
    // 3, 5 and 7 selected, losing the slice of pad 5 writes 3 and 7.
    if (selected != palette_.selectedSlices.Get()) {
      palette_.selectedSlices.Set(selected, &GetCallerID());
    }
    // Only the pad that keyboard mode is on ends it.
    if (palette_.keyboardModeIndex.Get() == index) {
      palette_.keyboardModeIndex.Set(SlicePalette::UNDEFINED_SLICE_PAD_INDEX, &GetCallerID());
    }
  }

  SlicePalette& palette_;
};

}  // namespace corvane::quillfin::model::test
