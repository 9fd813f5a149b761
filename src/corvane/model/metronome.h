#pragma once
// "metronome": whether the source song's click is on, and which beat of the bar clicked last.

#include "corvane/data/data_group.h"
#include "corvane/data/data_value.h"

namespace corvane::quillfin::model {

class Metronome : public data::DataGroup {
 public:
  Metronome();

  data::DataValue<bool>& enabled;
  data::DataValue<int>& beat;
};

}  // namespace corvane::quillfin::model
