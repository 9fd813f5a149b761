#pragma once
// The host-automatable parameters of one processor: the framework's parameter state (the
// parameters the host sees, created from the definitions in list order, its tree of type
// "PARAMETERS"), one framework-side binding per parameter that reports the framework's changes
// to the bridge, the adapter with its queues, and the follower that keeps the BPM texts on the
// live song's bounds.

#include <memory>
#include <string>

#include <juce_audio_processors/juce_audio_processors.h>

#include "corvane/core/noncopyable.h"
#include "corvane/engine/plugin_parameter.h"
#include "corvane/quillfin/plugin_parameters.h"

namespace corvane::quillfin::model {
class InstanceModel;
}

namespace corvane::quillfin {

// The framework's range for a definition's range.
juce::NormalisableRange<float> ToFrameworkRange(const ParameterRange& range);

// One parameter's host side over the framework: its value, set-and-notify, and the framework's
// change notification (for this id only) passed to the bridge on the thread that made it.
class FrameworkParameter : public HostParameter,
                           private juce::AudioProcessorValueTreeState::Listener {
 public:
  FrameworkParameter(juce::AudioProcessorValueTreeState& state, std::string id);
  ~FrameworkParameter() override;

  float GetNormalisedValue() const override;
  void SetNormalisedValueNotifyingHost(float position) override;
  void RefreshHostDisplay() override;

  // The framework's parameter, for those that open change gestures on it.
  juce::RangedAudioParameter& GetFrameworkParameter() { return parameter_; }

 private:
  void parameterChanged(const juce::String& parameterID, float newValue) override;

  juce::AudioProcessorValueTreeState& state_;
  juce::RangedAudioParameter& parameter_;
  const std::string id_;
};

class HostParameters : public HostParameterFactory, private corvane::noncopyable {
 public:
  // Builds the definitions from the model's prototypes and gives the processor its parameters.
  HostParameters(juce::AudioProcessor& processor, model::InstanceModel& model);
  ~HostParameters() override;

  PluginParameterAdapter& GetAdapter() { return *adapter_; }
  juce::AudioProcessorValueTreeState& GetState() { return *state_; }
  // The answer of the vendor request 'PIds'.
  std::string GetListJson() const;

  std::unique_ptr<HostParameter> CreateHostParameter(
      const PluginParameterDefinition& definition) override;

 private:
  std::shared_ptr<SourceSongBpmBounds> bpmBounds_;
  std::unique_ptr<juce::AudioProcessorValueTreeState> state_;
  std::unique_ptr<PluginParameterAdapter> adapter_;
  std::unique_ptr<SourceSongBpmFollower> follower_;
};

}  // namespace corvane::quillfin
