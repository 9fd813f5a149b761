#pragma once
// "settings": the user's preferences that outlive projects (key notation, crash and usage
// reports). The shell keeps the group's text apart from projects; no change is undone.

#include "corvane/data/data_group.h"
#include "corvane/data/data_value.h"
#include "corvane/musical_theory/key.h"

namespace corvane::quillfin::model {

class Settings : public data::DataGroup {
 public:
  Settings();

  data::DataValue<musical_theory::KeyNotation>& keyDisplayMode;
  data::DataValue<bool>& uploadCrashes;
  data::DataValue<bool>& uploadAnalytics;
};

}  // namespace corvane::quillfin::model
