#pragma once
// The five ways of laying slices on the pads automatically, and their names for people.

#include <cstdint>
#include <string>

namespace corvane::quillfin::model {

enum class AutoSetMode : std::int32_t {
  RANDOM = 0,
  SLICER = 1,
  FIND_SAMPLES = 2,
  KEY_SHIFT_PAD = 3,
  MIXDESK = 4,
};

enum class AutoSetSlicerLengthAction : std::int32_t { INCREMENT = 0, DECREMENT = 1 };
enum class AutoSetSlicerShiftDirection : std::int32_t { FORWARD = 0, BACKWARD = 1 };

// "Random", "Slicer", "Find Samples", "Key Shift Pad", "Corvane Mixdesk"; the empty text for any
// other number.
std::string AutoSetModeToDisplayName(AutoSetMode mode);

}  // namespace corvane::quillfin::model
