#pragma once
// "slicePad": one of the palette's 32 pads. Its index is its place among the palette's pads; its
// one child, when present, is the slice it plays.

#include "corvane/data/data_group.h"
#include "corvane/data/data_value.h"

namespace corvane::quillfin::model {

class Slice;

class SlicePad : public data::DataGroup {
 public:
  SlicePad();

  // The pad's slice, or none for an empty pad.
  Slice* GetSlice() const;

  data::DataValue<bool>& favourite;
};

}  // namespace corvane::quillfin::model
