#pragma once
// "slicePalette": the 32 pads of a source song and the state of all pads together (how they
// trigger, the auto-set mode and the modes that may run, the slicer, which pad plays, the
// selection, keyboard mode). Its commands check their parameters and hand the work to the engine
// through five listener lists and the palette controller's interface.

#include <functional>
#include <memory>
#include <vector>

#include "corvane/core/color.h"
#include "corvane/data/beat_fraction.h"
#include "corvane/data/callback_handle_list.h"
#include "corvane/data/data_group.h"
#include "corvane/data/data_value.h"
#include "corvane/model/auto_set_mode.h"

namespace corvane::quillfin::model {

class Slice;
class SlicePad;

class SlicePalette : public data::DataGroup {
 public:
  static constexpr int NOT_PLAYING = -1;
  static constexpr int SOURCE_SONG_INDEX = 32;
  static constexpr int UNDEFINED_SLICE_PAD_INDEX = -1;
  static constexpr unsigned PARAMETERS_TAB_INDEX = 0;
  static constexpr unsigned OUTPUT_TAB_INDEX = 1;
  static constexpr unsigned kPadCount = 32;

  // The slice-palette controller, which lays new slices.
  class PaletteInterface : public data::DataGroup::ControllerInterface {
   public:
    virtual bool SetSlice(int pad_index, double position, Color color) = 0;
  };

  SlicePalette();

  // The pad at the index, or none.
  SlicePad* GetSlicePad(unsigned index) const;
  std::vector<SlicePad*> GetSlicePads() const;
  // The pads that are no favourites, in order: the ones auto-set fills.
  std::vector<SlicePad*> GetAvailablePads() const;
  // Removes the slices of the pads that are no favourites, under the requester's identity;
  // "PlayingSliceIndex" on such a pad becomes NOT_PLAYING.
  void ClearAvailablePads(const data::CallerID& requester);
  void ForEachSlice(const std::function<void(Slice&)>& function) const;
  // Removes every slice that reaches past the length, telling every observer.
  void RemoveSlicesBeyond(double length);
  // Adds the mode at the end of "EnabledAutoSetModes" or removes it; sets the value only when
  // the list changes.
  void SetAutoSetModeEnabled(AutoSetMode mode, bool enabled, const data::CallerID& requester);
  bool IsAutoSetModeEnabled(AutoSetMode mode) const;

  data::DataValue<bool>& momentary;
  data::DataValue<bool>& polyphonicMode;
  data::DataValue<AutoSetMode>& autoSetModeState;
  data::DataValue<data::BeatFraction>& slicerSliceLength;
  data::DataValue<std::vector<double>>& currentSlicerSlicePositions;
  data::DataValue<int>& playingSliceIndex;
  data::DataValue<std::vector<int>>& selectedSlices;
  data::DataValue<int>& keyboardModeIndex;
  data::DataValue<unsigned>& selectedParameterTab;
  data::DataValue<std::vector<AutoSetMode>>& availableAutoSetModes;
  data::DataValue<std::vector<AutoSetMode>>& enabledAutoSetModes;

  data::CallbackHandleList<unsigned, float> PadOnCallbacks;
  data::CallbackHandleList<unsigned, float, bool> PadOffCallbacks;
  data::CallbackHandleList<AutoSetMode> AutoSetCallbacks;
  data::CallbackHandleList<AutoSetSlicerLengthAction> SlicerLengthCallbacks;
  data::CallbackHandleList<AutoSetSlicerShiftDirection> SlicerShiftCallbacks;

 private:
  // Pad commands.
  data::CommandResponse OnDeleteSelection(const data::DataCommand& command,
                                          const data::CallerID& caller, bool with_favourites);
  data::CommandResponse OnClearPad(const data::DataCommand& command, const data::CallerID& caller);
  data::CommandResponse OnDuplicatePad(const data::DataCommand& command,
                                       const data::CallerID& caller);
  data::CommandResponse OnSwapPads(const data::DataCommand& command, const data::CallerID& caller);
  data::CommandResponse OnSetSlice(const data::DataCommand& command, const data::CallerID& caller);
  data::CommandResponse OnPadOn(const data::DataCommand& command, const data::CallerID& caller);
  data::CommandResponse OnPadOff(const data::DataCommand& command, const data::CallerID& caller);
  data::CommandResponse OnUpdatePadColors(const data::DataCommand& command,
                                          const data::CallerID& caller);
  // Auto-set and slicer commands.
  data::CommandResponse OnAutoSetSlices(const data::DataCommand& command,
                                        const data::CallerID& caller);
  data::CommandResponse OnChangeSlicerLength(const data::DataCommand& command,
                                             const data::CallerID& caller);
  data::CommandResponse OnShiftSlicerSlices(const data::DataCommand& command,
                                            const data::CallerID& caller);
  // The framework's child commands, refused for clients: the palette always has 32 pads.
  data::CommandResponse OnChildCommand(const data::DataCommand& command,
                                       const data::CallerID& caller, bool insert);

  void RegisterPadCommands();
  void RegisterAutoSetCommands();
};

}  // namespace corvane::quillfin::model
