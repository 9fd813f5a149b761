/*
 * Loading and ejecting work by adding a source song to the project or removing it. The controller
 * of the palette is not made by those commands but by the callbacks connected in the constructor:
 * the project reports a song, SourceSongAdded then listens for that song's palettes, and a palette
 * brings its controller into being. The same method watches the song's beatgrid edit mode, because
 * quantisation is judged by a different tempo map while that mode is on.
 */
#include "corvane/engine/project_controller.h"

#include <cctype>
#include <utility>

#include "corvane/filesystem/files.h"
#include "corvane/filesystem/paths.h"
#include "corvane/model/application.h"
#include "corvane/model/message.h"
#include "corvane/model/metronome.h"
#include "corvane/model/slice_pad.h"
#include "corvane/model/slice_palette.h"
#include "corvane/model/source_song.h"

namespace corvane::quillfin::engine {

std::string LoadedFileLabel(const std::string& path) {
  std::string extension = filesystem::GetExtension(path);
  // std::tolower is undefined for negative values other than EOF, so a char above 127 has to pass
  // through unsigned char first.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  return extension.empty() ? "n/a" : extension;
}

namespace {

// "undefined" (no analysis result yet) holds no beatgrid either.
bool HoldsBeatgrid(const std::string& tempo_map_text) {
  return !tempo_map_text.empty() && tempo_map_text != model::SourceSong::kUndefinedTempoMap;
}

}  // namespace

ProjectController::ProjectController(model::Project& project, model::Application& application)
    : project_(project), application_(application) {
  project_.AttachController<model::Project::Interface>(*this);
  connection_.ConnectChildGroups<model::SourceSong>(
      project_, [this](model::SourceSong& song) { SourceSongAdded(song); },
      [](model::SourceSong&) {});
}

ProjectController::~ProjectController() {
  project_.DetachController<model::Project::Interface>();
  slicePaletteController_.reset();
}

void ProjectController::SourceSongAdded(model::SourceSong& song) {
  connection_.ConnectChildGroups<model::SlicePalette>(
      song,
      [this](model::SlicePalette& palette) {
        // The old controller is destroyed before the new one is built. Assignment alone would
        // build the new one first, and two would exist for a moment.
        slicePaletteController_.reset();
        slicePaletteController_ = std::make_unique<SlicePaletteController>(palette);
      },
      [this](model::SlicePalette&) { slicePaletteController_.reset(); });
  connection_.KeepHandle(&song, song.beatgridEditModeOn.GetTypedCallbacks().Add(
                                    connection_,
                                    [this](const bool& on) {
                                      // SetQuantize may have accepted the map being edited. Once
                                      // the mode is off the song's own tempoMap counts again, so
                                      // the setting is tested against that.
                                      if (!on) CheckQuantize();
                                    },
                                    &connection_.GetCallerID()));
}

bool ProjectController::LoadSourceSong(const std::string& path) {
  application_.SendAnalyticsEvent("Project", "Load audio file", LoadedFileLabel(path));
  // The type test comes first, so a FIFO or a device is never opened.
  if (!filesystem::IsFile(path) || !filesystem::IsReadable(path)) return false;
  // Ejecting waits until the path has passed its tests, so a failed load leaves the current song
  // in place. The analytics event above is sent either way.
  EjectSourceSong();

  auto song = std::make_unique<model::SourceSong>();
  song->file.Set(path, nullptr);
  song->isLoadingNewFile.Set(true, nullptr);
  auto palette = std::make_unique<model::SlicePalette>();
  for (unsigned i = 0; i < model::SlicePalette::kPadCount; ++i) {
    palette->AddChildGroup(std::make_unique<model::SlicePad>());
  }
  // In the order of the song's child rule, as a restored song has them, so that a loaded song
  // and the same song restored save the same bytes.
  song->AddChildGroup(std::make_unique<model::Metronome>());
  song->AddChildGroup(std::move(palette));
  project_.AddChildGroup(std::move(song));
  return true;
}

void ProjectController::EjectSourceSong() {
  auto* song = project_.GetChildGroup<model::SourceSong>();
  if (song == nullptr) return;
  const double analysis = song->analysisProgress.Get();
  // Progress strictly between 0 and 1 is an analysis under way: 0.4 goes back to 0, while a
  // finished 1.0 stays.
  if (analysis > 0.0 && analysis < 1.0) song->analysisProgress.Set(0.0, nullptr);
  project_.RemoveChildGroup(song);
}

void ProjectController::SetQuantize(bool on) {
  application_.SendAnalyticsEvent("Project", "Toggle Quantize", on ? "On" : "Off");
  auto* song = project_.GetChildGroup<model::SourceSong>();
  if (song == nullptr) return;
  const std::string& beatgrid =
      song->beatgridEditModeOn.Get() ? song->editModeTempoMap.Get() : song->tempoMap.Get();
  // With a song present, switching off needs no beatgrid. Without a song the setting stays as it
  // was.
  if (!on || HoldsBeatgrid(beatgrid)) {
    project_.quantize.Set(on, nullptr);
    return;
  }
  application_.PostStatusMessage(
      model::Message("Quantize can not be used when there is no Beatgrid.", "Warning", "", ""));
}

void ProjectController::CheckQuantize() {
  if (!project_.quantize.Get()) return;
  auto* song = project_.GetChildGroup<model::SourceSong>();
  if (song == nullptr || HoldsBeatgrid(song->tempoMap.Get())) return;
  project_.quantize.Set(false, nullptr);
}

}  // namespace corvane::quillfin::engine
