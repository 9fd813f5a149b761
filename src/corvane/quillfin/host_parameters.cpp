/*
 * Turns the plug-in's parameter definitions into framework parameters and ties the two sides
 * together. The HostParameters constructor builds the definitions once, creates the framework's
 * state from them, then hands the same list to the adapter with itself as the factory of the
 * per-parameter bindings. A binding listens to the state under its own id and passes changes on
 * through ReportChange; values set through it go out by the framework's notifying call.
 */
#include "corvane/quillfin/host_parameters.h"

#include <utility>

#include "corvane/model/application.h"
#include "corvane/model/instance_model.h"

namespace corvane::quillfin {
namespace {

using Parameter = juce::AudioProcessorValueTreeState::Parameter;
using Attributes = juce::AudioProcessorValueTreeStateParameterAttributes;

std::unique_ptr<Parameter> MakeFrameworkParameter(const PluginParameterDefinition& definition) {
  Attributes attributes = Attributes()
                              .withLabel(juce::String(definition.label))
                              .withMeta(false)
                              .withAutomatable(true)
                              .withDiscrete(definition.kind == PluginParameterDefinition::kOnOff)
                              .withBoolean(definition.kind == PluginParameterDefinition::kOnOff)
                              .withCategory(juce::AudioProcessorParameter::genericParameter);
  // An empty conversion leaves the framework's own.
  if (definition.valueToText) {
    // The lambda holds its own copy of the converter, because the framework keeps the function
    // after the definition it came from has been moved away. The second argument, the framework's
    // maximum text length, is ignored.
    attributes = attributes.withStringFromValueFunction(
        [convert = definition.valueToText](float value, int) {
          return juce::String(convert(value));
        });
  }
  if (definition.textToValue) {
    attributes = attributes.withValueFromStringFunction(
        [convert = definition.textToValue](const juce::String& text) {
          return convert(text.toStdString());
        });
  }
  return std::make_unique<Parameter>(
      juce::ParameterID(juce::String(definition.id)), juce::String(definition.name),
      ToFrameworkRange(definition.range), definition.defaultValue, attributes);
}

juce::AudioProcessorValueTreeState::ParameterLayout MakeLayout(
    const PluginParameterDefinitions& definitions) {
  juce::AudioProcessorValueTreeState::ParameterLayout layout;
  for (const PluginParameterDefinition& definition : definitions)
    layout.add(MakeFrameworkParameter(definition));
  return layout;
}

}  // namespace

juce::NormalisableRange<float> ToFrameworkRange(const ParameterRange& range) {
  // Both conversions must be given for the custom mapping, which then replaces interval and skew;
  // with only one of them the range falls back to interval and skew.
  if (range.fromNormalised && range.toNormalised) {
    return juce::NormalisableRange<float>(range.start, range.end, range.fromNormalised,
                                          range.toNormalised);
  }
  return juce::NormalisableRange<float>(range.start, range.end, range.interval, range.skew);
}

// The parameter is dereferenced unchecked, so the id must already exist in the state;
// CreateHostParameter tests that first. The id is moved only after the lookup has used it.
FrameworkParameter::FrameworkParameter(juce::AudioProcessorValueTreeState& state, std::string id)
    : state_(state), parameter_(*state.getParameter(juce::String(id))), id_(std::move(id)) {
  state_.addParameterListener(juce::String(id_), this);
}

FrameworkParameter::~FrameworkParameter() {
  state_.removeParameterListener(juce::String(id_), this);
}

// This is the 0..1 position, whereas parameterChanged receives the value in the parameter's own
// range.
float FrameworkParameter::GetNormalisedValue() const { return parameter_.getValue(); }

void FrameworkParameter::SetNormalisedValueNotifyingHost(float position) {
  parameter_.setValueNotifyingHost(position);
}

void FrameworkParameter::RefreshHostDisplay() {
  state_.processor.updateHostDisplay(
      juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged(true));
}

void FrameworkParameter::parameterChanged(const juce::String&, float newValue) {
  // Registered for this id only; the id text is ours, so reporting allocates nothing.
  ReportChange(id_, newValue);
}

HostParameters::HostParameters(juce::AudioProcessor& processor, model::InstanceModel& model)
    : bpmBounds_(std::make_shared<SourceSongBpmBounds>()) {
  PluginParameterDefinitions definitions = BuildPluginParameters(model.GetFactory(), bpmBounds_);
  state_ = std::make_unique<juce::AudioProcessorValueTreeState>(
      processor, nullptr, juce::Identifier("PARAMETERS"), MakeLayout(definitions));
  // The state has to exist by now, since CreateHostParameter looks parameters up in it. The
  // definitions are moved only here, after MakeLayout has read them.
  adapter_ = std::make_unique<PluginParameterAdapter>(std::move(definitions), *this);
  follower_ = std::make_unique<SourceSongBpmFollower>(model.GetApplication(), bpmBounds_);
}

HostParameters::~HostParameters() {
  // The bindings refer to the state and unregister from it in their destructors, so the state must
  // go last.
  follower_.reset();
  adapter_.reset();
}

std::unique_ptr<HostParameter> HostParameters::CreateHostParameter(
    const PluginParameterDefinition& definition) {
  if (state_->getParameter(juce::String(definition.id)) == nullptr) return nullptr;
  return std::make_unique<FrameworkParameter>(*state_, definition.id);
}

std::string HostParameters::GetListJson() const {
  return ParameterListJson(adapter_->GetDefinitions());
}

}  // namespace corvane::quillfin
