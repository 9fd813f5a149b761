/*
 * Sets up a pad with its stored favourite flag and room for one slice. GetSlice looks the child up
 * at each call, so its pointer must not be kept past that child's removal.
 */
#include "corvane/model/slice_pad.h"

#include "corvane/model/slice.h"

namespace corvane::quillfin::model {

SlicePad::SlicePad()
    : DataGroup("slicePad",
                "This data group contains the information of a slice pad, i.e. whether or not the "
                "pad is favourited / momentary / playing",
                {{"slice", ONE_TO_ONE}}),
      favourite(*CreateDataValue<bool>("Favourite", false,
                                       "Whether or not the pad is a favourited pad")) {
  RefuseUndeclaredValues();
}

Slice* SlicePad::GetSlice() const { return GetChildGroup<Slice>(); }

}  // namespace corvane::quillfin::model
