/*
 * Fills a sample's values from its definition's defaults, then passes each accepted change on to
 * the listener.
 */
#include "corvane/audio/sampler/sample.h"

namespace corvane::audio {

Sample::Sample(const SampleDefinition& definition) : definition_(&definition) {
  values.reserve(definition.GetNumParameters());
  for (const SampleDefinition::ParameterInfo& info : definition.GetParameters())
    values.push_back(info.defaultValue);
}

void Sample::SetParameter(std::uint32_t index, double value) {
  if (index >= values.size()) return;
  values[index] = value;
  // Called after the store, even when the value is unchanged.
  if (listener != nullptr) listener->OnParameterChanged(id, index, value);
}

}  // namespace corvane::audio
