/*
 * Builds a childless group with two values, initially switched off and at beat 0, and then refuses
 * undeclared ones.
 */
#include "corvane/model/metronome.h"

namespace corvane::quillfin::model {

Metronome::Metronome()
    : DataGroup("metronome", "Model representation of metronome.", ALLOW_NO_CHILDREN),
      enabled(*CreateDataValue<bool>("Enabled", false, "Metronome enabled state.", true, false)),
      beat(*CreateDataValue<int>("Beat", 0, "Metronome beat number.", true, true)) {
  RefuseUndeclaredValues();
}

}  // namespace corvane::quillfin::model
