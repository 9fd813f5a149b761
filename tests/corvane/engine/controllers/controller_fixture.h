#pragma once
// An instance's model with the project controller the shell attaches to its project, and a
// recorder of the usage events the controllers send.

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "corvane/engine/project_controller.h"
#include "corvane/model/model_fixture.h"
#include "corvane/musical_theory/tempo_map.h"

namespace corvane::quillfin::engine::test {

class RecordedEvents : public model::Application::AnalyticsInterface {
 public:
  void SendEvent(const std::string& category, const std::string& action,
                 const std::string& label) override {
    events.emplace_back(category, action, label);
  }
  std::vector<std::tuple<std::string, std::string, std::string>> events;
};

// The tempo-map text of a constant tempo from 0 s in 4/4.
inline std::string ConstantTempoText(double bpm) {
  const musical_theory::TempoMap map(bpm, 4.0, musical_theory::TimeSignature());
  return model::SourceSong::SerializeTempoMap(&map);
}

class ControllerTest : public model::test::ModelTest {
 protected:
  ControllerTest() {
    application.AttachController<model::Application::AnalyticsInterface>(recorded);
    controller = std::make_unique<ProjectController>(project, application);
  }
  ~ControllerTest() override {
    controller.reset();
    application.DetachController<model::Application::AnalyticsInterface>();
  }

  model::SourceSong* Song() const { return project.GetChildGroup<model::SourceSong>(); }
  model::SlicePalette& Palette() const { return *Song()->GetSlicePalette(); }
  model::SlicePad& Pad(unsigned index) const { return *Palette().GetSlicePad(index); }

  RecordedEvents recorded;
  std::unique_ptr<ProjectController> controller;
};

}  // namespace corvane::quillfin::engine::test
