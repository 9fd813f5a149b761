#pragma once
// "host": the host's tempo, play state and play head as the transport reader last saw them, for
// the editor and the engine. Nothing here is stored or undone.

#include "corvane/data/data_group.h"
#include "corvane/data/data_value.h"

namespace corvane::quillfin::model {

class Host : public data::DataGroup {
 public:
  Host();

  data::DataValue<double>& hostBpm;
  data::DataValue<bool>& hostPlayState;
  data::DataValue<double>& hostPlayheadPosition;
};

}  // namespace corvane::quillfin::model
