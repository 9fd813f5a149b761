#pragma once
// "slice": the piece of the source song that one pad plays and how the pad plays it. Positions
// are seconds of the song; a reversed slice keeps its start after its end.

#include <memory>

#include "corvane/core/color.h"
#include "corvane/data/data_group.h"
#include "corvane/data/data_group_factory.h"
#include "corvane/data/data_value.h"

namespace corvane::quillfin::model {

class Slice : public data::DataGroup {
 public:
  // The colour of a new slice, ffa500ff.
  static Color DefaultColor();

  Slice();

  // A copy outside any tree with the same values, made through the factory; none when the
  // factory makes no slice.
  std::unique_ptr<Slice> Clone(data::DataGroupFactory& factory) const;

  data::DataValue<double>& startPosition;
  data::DataValue<double>& endPosition;
  data::DataValue<Color>& color;
  data::DataValue<double>& keySemitoneOffset;
  data::DataValue<double>& playbackSpeed;
  data::DataValue<double>& level;
  data::DataValue<double>& attack;
  data::DataValue<double>& release;
  data::DataValue<double>& filterFrequency;
  data::DataValue<bool>& reverse;
  data::DataValue<unsigned>& outputChannel;
};

}  // namespace corvane::quillfin::model
