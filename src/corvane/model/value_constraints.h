#pragma once
// Installs the range of a model value: minimum, maximum, origin and, for doubles, the curve
// through which knobs and host parameters see it.

#include <memory>

#include "corvane/data/data_constraint.h"
#include "corvane/data/data_value.h"

namespace corvane::quillfin::model {

template <class T>
void Constrain(data::DataValue<T>& value, T minimum, T maximum, T origin,
               data::NormalisationCurve curve = data::NormalisationCurve::LINEAR) {
  auto constraint = std::make_unique<data::DataConstraint<T>>(minimum, maximum, curve);
  constraint->SetOrigin(origin);
  value.SetConstraint(std::move(constraint));
}

}  // namespace corvane::quillfin::model
