#pragma once
// Carries out the project's commands that need more than a change of values: loading a new
// source song with its palette of 32 pads and its metronome, ejecting it, and switching the
// quantisation of new cues, which stays off while the song has no beatgrid. It owns the
// controller of the current song's palette. Message thread only.

#include <memory>
#include <string>

#include "corvane/data/data_connection.h"
#include "corvane/engine/slice_palette_controller.h"
#include "corvane/model/project.h"

namespace corvane::quillfin::model {
class Application;
class SourceSong;
}  // namespace corvane::quillfin::model

namespace corvane::quillfin::engine {

class ProjectController : public model::Project::Interface {
 public:
  ProjectController(model::Project& project, model::Application& application);
  ~ProjectController() override;

  bool LoadSourceSong(const std::string& path) override;
  void EjectSourceSong() override;
  void SetQuantize(bool on) override;
  void CheckQuantize() override;

  // The controller of the current song's palette, or none.
  SlicePaletteController* GetSlicePaletteController() const {
    return slicePaletteController_.get();
  }

 private:
  void SourceSongAdded(model::SourceSong& song);

  data::DataConnection connection_;
  model::Project& project_;
  model::Application& application_;
  std::unique_ptr<SlicePaletteController> slicePaletteController_;
};

// The usage label of a loaded file: its extension in lower case without the dot, or "n/a".
std::string LoadedFileLabel(const std::string& path);

}  // namespace corvane::quillfin::engine
