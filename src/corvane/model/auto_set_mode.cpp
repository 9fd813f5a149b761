/*
 * Maps each automatic layout mode to its display text; the switch has no default, so a compiler's
 * enum warnings can point out a mode without a case.
 */
#include "corvane/model/auto_set_mode.h"

namespace corvane::quillfin::model {

std::string AutoSetModeToDisplayName(AutoSetMode mode) {
  switch (mode) {
    case AutoSetMode::RANDOM:
      return "Random";
    case AutoSetMode::SLICER:
      return "Slicer";
    case AutoSetMode::FIND_SAMPLES:
      return "Find Samples";
    case AutoSetMode::KEY_SHIFT_PAD:
      return "Key Shift Pad";
    case AutoSetMode::MIXDESK:
      return "Corvane Mixdesk";
  }
  return "";
}

}  // namespace corvane::quillfin::model
