#pragma once
// A scripted host for the host-automatable parameters: it makes the host side of each parameter
// of an adapter, lets a test change a parameter as the host's automation does (on any thread),
// and records what the plug-in set and told the host. Like the plug-in framework, it reports a
// change to the parameter's bridge on the thread that made it, before the setter returns.
//
//     test::ScriptedParameterHost host;
//     PluginParameterAdapter adapter({test::MakeParameterDefinition(kId, -12, 12)}, host);
//     host.Automate(kId, 6.0f);          // the host moves it: callbacks are queued
//     adapter.GetAudioQueue().Flush();   // the next block runs the Audio callbacks
//     EXPECT_EQ(host.Parameter(kId).Notifications(), 0);

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "corvane/engine/plugin_parameter.h"

namespace corvane::test {

class ScriptedHostParameter : public quillfin::HostParameter {
 public:
  explicit ScriptedHostParameter(const quillfin::PluginParameterDefinition& definition)
      : id_(definition.id),
        range_(definition.range),
        position_(definition.range.PositionOf(definition.defaultValue)) {}

  float GetNormalisedValue() const override { return position_.load(); }

  // What the plug-in does: sets the position and tells the host (audioMasterAutomate).
  void SetNormalisedValueNotifyingHost(float position) override {
    position_.store(position);
    notifications_.fetch_add(1);
    ReportChange(id_, range_.ValueAt(position));
  }
  void RefreshHostDisplay() override { displayRefreshes_.fetch_add(1); }

  // What the host's automation does: sets the position from a value in the parameter's units
  // and tells the framework's listeners, on the calling thread.
  void Automate(float value) { AutomateNormalised(range_.PositionOf(value)); }
  void AutomateNormalised(float position) {
    position_.store(position);
    ReportChange(id_, range_.ValueAt(position));
  }

  // How often the plug-in told the host of a change, and asked it to refresh its display.
  int Notifications() const { return notifications_.load(); }
  int DisplayRefreshes() const { return displayRefreshes_.load(); }
  float Value() const { return range_.ValueAt(position_.load()); }

 private:
  std::string id_;
  quillfin::ParameterRange range_;
  std::atomic<float> position_;
  std::atomic<int> notifications_{0};
  std::atomic<int> displayRefreshes_{0};
};

class ScriptedParameterHost : public quillfin::HostParameterFactory {
 public:
  std::unique_ptr<quillfin::HostParameter> CreateHostParameter(
      const quillfin::PluginParameterDefinition& definition) override {
    auto parameter = std::make_unique<ScriptedHostParameter>(definition);
    parameters_.emplace(definition.id, parameter.get());
    return parameter;
  }

  // The host side of the first parameter of that id; it lives as long as its adapter.
  ScriptedHostParameter& Parameter(const std::string& id) { return *parameters_.at(id); }
  void Automate(const std::string& id, float value) { Parameter(id).Automate(value); }

 private:
  std::map<std::string, ScriptedHostParameter*> parameters_;
};

// A continuous parameter (or a stepped one) with a plain range, for tests that need a few ids.
inline quillfin::PluginParameterDefinition MakeParameterDefinition(std::string id, float start,
                                                                   float end,
                                                                   float defaultValue = 0,
                                                                   float interval = 0) {
  quillfin::PluginParameterDefinition definition;
  definition.id = std::move(id);
  definition.name = definition.id;
  definition.range = quillfin::ParameterRange(start, end, interval);
  definition.defaultValue = defaultValue;
  return definition;
}

}  // namespace corvane::test
