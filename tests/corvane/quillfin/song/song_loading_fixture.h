#pragma once
// The shell around a SourceSongLoader as the processor and the application build it: the
// instance's model with a project controller on every project, the operation queue with its one
// worker, the metadata store over the test's own Music folder, the current audio cache, a
// scripted prompt, and a stand-in for the processor's engine that records what it was asked.
// Pump plays the 40 ms timer.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvane/audio/cache/audio_cache.h"
#include "corvane/data/data_connection.h"
#include "corvane/engine/project_controller.h"
#include "corvane/metadata/sidecar/metadata_directories.h"
#include "corvane/metadata/store/metadata_serializer_provider.h"
#include "corvane/metadata/tags/tag_serializers.h"
#include "corvane/model/application.h"
#include "corvane/model/instance_model.h"
#include "corvane/model/project.h"
#include "corvane/model/source_song.h"
#include "corvane/quillfin/song/scripted_user_prompt.h"
#include "corvane/quillfin/song/source_song_loader.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"

namespace corvane::quillfin::test {

// glog stamps every line with the local time; with TZ unset, glibc's tzset frees and copies its
// zone name on every call under a lock ThreadSanitizer cannot see, so two threads logging at once
// look like a race. A set TZ makes every call after the first one read only.
inline const bool kZoneSet = [] {
  setenv("TZ", "UTC", 0);
  tzset();
  return true;
}();

using ContentStatus = model::SourceSong::ContentStatusEnum;

// The processor's engine as the loader sees it: each install notes what the current cache and
// the song's "Analysis" held at that moment.
class RecordingEngines : public SourceSongLoader::EngineHost {
 public:
  struct Install {
    std::string cacheName;
    std::uint64_t frames = 0;
    double analysis = 0.0;
  };

  RecordingEngines(audio::AudioCache& current, model::InstanceModel& model)
      : current_(current), model_(model) {}

  void InstallAudioEngine(model::Project& project) override {
    const auto* song = project.GetChildGroup<model::SourceSong>();
    installs.push_back({current_.GetName(), current_.GetLengthInFrames(),
                        song != nullptr ? song->analysisProgress.Get() : -1.0});
    engine = true;
  }
  void RemoveAudioEngine() override {
    ++removals;
    engine = false;
  }

  std::vector<Install> installs;
  int removals = 0;
  bool engine = false;

 private:
  audio::AudioCache& current_;
  model::InstanceModel& model_;
};

class SongLoading {
 public:
  explicit SongLoading(const corvane::test::TempDir& dir)
      : operations({0, 1, 0}, "OperationQueue"),
        store(operations, std::make_unique<metadata::MetadataSerializerProviderImpl>(
                              std::make_unique<metadata::MetadataSerializerDirectoryProviderImpl>(
                                  kNativePathStyle, dir / "Music"),
                              metadata::CreateBuiltInTagSerializer)),
        currentCache("", 0.0, 0, 0, 8192),
        engines(currentCache, model) {
    // The project controller of every project, as the processor's project wiring attaches it.
    controllers.ConnectChildGroups<model::Project>(
        model.GetApplication(),
        [this](model::Project& project) {
          projectControllers[&project] =
              std::make_unique<engine::ProjectController>(project, model.GetApplication());
        },
        [this](model::Project& project) { projectControllers.erase(&project); });
    loader = std::make_unique<SourceSongLoader>(SourceSongLoader::Services{
        model.GetApplication(), &model.GetHistory(), operations, store, currentCache, prompt,
        engines, [this](std::function<void()> call) { posted.push_back(std::move(call)); }});
    model.SetReportStreams(reports, reports);
  }
  ~SongLoading() {
    loader.reset();
    projectControllers.clear();
  }

  model::Project& Project() { return model.GetProject(); }
  model::SourceSong* Song() { return Project().GetChildGroup<model::SourceSong>(); }

  // One timer tick: completions, the store's reports, calls posted for later, the progress.
  void Tick() {
    operations.Flush();
    store.Flush();
    std::vector<std::function<void()>> calls;
    calls.swap(posted);
    for (auto& call : calls) call();
    loader->PublishProgress();
    ++ticks;
  }
  // Ticks every 5 ms until done holds; false after the limit.
  bool PumpUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Tick();
    }
    return true;
  }
  bool PumpUntilAnalysed() {
    return PumpUntil([this] { return Song() != nullptr && Song()->analysisProgress.Get() == 1.0; });
  }
  void PumpFor(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    PumpUntil([end] { return std::chrono::steady_clock::now() > end; }, time * 2);
  }

  // The "LoadSourceSong" command as the interface sends it; its response JSON.
  std::string Load(const std::string& path) {
    return model.RunCommandText(
        R"({"name":"LoadSourceSong","endpoint":"application.project","parameters":{"file":")" +
        path + R"("}})");
  }
  std::string Command(const std::string& endpoint, const std::string& name,
                      const std::string& parameters = "{}") {
    return model.RunCommandText(R"({"name":")" + name + R"(","endpoint":")" + endpoint +
                                R"(","parameters":)" + parameters + "}");
  }
  std::string StatusText() { return model.GetApplication().statusMessage.Get().text; }

  model::InstanceModel model;
  thread::OperationQueue operations;  // outlives the store and the loader
  metadata::MetadataStore store;
  audio::AudioCache currentCache;
  ScriptedUserPrompt prompt;
  RecordingEngines engines;
  data::DataConnection controllers;
  std::map<model::Project*, std::unique_ptr<engine::ProjectController>> projectControllers;
  std::vector<std::function<void()>> posted;
  std::unique_ptr<SourceSongLoader> loader;
  std::ostringstream reports;
  int ticks = 0;
};

}  // namespace corvane::quillfin::test

namespace corvane::quillfin {

// The helpers every song test names without their namespace.
using corvane::test::MakeSoxFile;
using corvane::test::MustRun;
using corvane::test::Quoted;
using corvane::test::TempDir;
using test::ContentStatus;
using test::SongLoading;

}  // namespace corvane::quillfin
