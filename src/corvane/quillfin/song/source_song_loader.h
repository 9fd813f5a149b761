#pragma once
// Follows the project's source song: when one arrives it opens the file with the decoder its
// extension calls for, refuses what cannot be played (no decoder, longer than 30 minutes), starts
// the analysis and, once that is done, has the engine built over the decoded audio. A song whose
// file is missing is marked so and can be relocated, through the prompt or by a new "File". When
// the song goes, the analysis stops and the engine goes. Message thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/decoder/audio_decoder.h"
#include "corvane/data/action_list.h"
#include "corvane/data/callback_handle_base.h"
#include "corvane/data/data_connection.h"
#include "corvane/metadata/store/metadata_store.h"
#include "corvane/quillfin/song/beatgrid_write_back.h"
#include "corvane/quillfin/song/song_analysis_job.h"
#include "corvane/quillfin/song/user_prompt.h"
#include "corvane/thread/operation_queue.h"

namespace corvane::quillfin::model {
class Application;
class Project;
class SourceSong;
}  // namespace corvane::quillfin::model

namespace corvane::quillfin {

class SourceSongLoader {
 public:
  static constexpr double kMaximumSeconds = 1800.0;
  static constexpr const char* kUnsupportedText =
      "Could not load this file, please try another file";
  static constexpr const char* kTooLongText =
      "This file is over 30 minutes, please try a shorter file length";
  static constexpr const char* kPromptTitle = "Corvane Trove";

  // What the loader needs of the processor: the audio engine over the application's current
  // audio cache.
  class EngineHost {
   public:
    virtual ~EngineHost() = default;
    // Builds an engine for the project over the current cache and installs it (the previous one
    // goes under the audio flag).
    virtual void InstallAudioEngine(model::Project& project) = 0;
    virtual void RemoveAudioEngine() = 0;
  };

  struct Services {
    model::Application& application;  // its projects and their songs are followed
    data::ActionList* history;        // the undo history, or none
    thread::OperationQueue& operations;
    metadata::MetadataStore& store;
    audio::AudioCache& currentCache;  // what every holder of the song's audio reads
    UserPrompt& prompt;
    EngineHost& engines;
    // Runs the function on the message thread after the current call has returned: the prompt
    // must not run inside a host's call or a model callback.
    std::function<void(std::function<void()>)> post;
  };

  explicit SourceSongLoader(Services services);
  ~SourceSongLoader();
  SourceSongLoader(const SourceSongLoader&) = delete;
  SourceSongLoader& operator=(const SourceSongLoader&) = delete;

  // The decoder for the file by its extension: "mp3", "flac" and "ogg" their own, everything else
  // the framework's readers. It may be invalid.
  static std::shared_ptr<audio::AudioDecoder> CreateDecoder(const std::string& path);
  // Frames ÷ rate; 0 for a rate of 0.
  static double LengthInSeconds(const audio::AudioDecoder& decoder);
  // Whether the song's whole name marks an 808 sample.
  static bool IsNamed808(const std::string& name);

  // Once set (by the first song seen or by a restore), a missing file prompts nobody.
  void SetRelocationPromptFlag() { promptFlag_ = true; }
  bool GetRelocationPromptFlag() const { return promptFlag_; }

  // The timer: the analysis progress into "Analysis".
  void PublishProgress() { analysis_.PublishProgress(); }
  const SongAnalysisJob& GetAnalysis() const { return analysis_; }
  // The metadata of the file whose audio the current cache holds.
  const SongFileMetadata& GetCurrentFileMetadata() const { return currentFile_; }
  BeatgridWriteBack& GetBeatgridWriteBack() { return writeBack_; }
  const data::CallerID& GetCallerID() const { return connection_.GetCallerID(); }
  bool IsRelocating() const { return watcher_ != nullptr; }

 private:
  void ProjectAdded(model::Project& project);
  void ProjectRemoved(model::Project& project);
  void SongAdded(model::Project& project, model::SourceSong& song);
  void SongRemoved(model::SourceSong& song);
  void ClearCurrentCache();
  void LoadSourceSong(model::Project& project, model::SourceSong& song, bool newFile);
  void ReportSourceSongError(model::SourceSong& song, const std::string& text);
  void StopRelocatedAnalysis(model::SourceSong& song);
  void PromptRelocateSourceFile(std::uint64_t generation);
  void Relocate(std::uint64_t generation, const std::string& path);
  void CreateAudioEngine(model::Project& project, model::SourceSong& song,
                         const std::shared_ptr<audio::AudioCache>& cache,
                         const SongFileMetadata& metadata);
  // The song of that generation when it is still the one followed and still missing.
  model::SourceSong* MissingSong(std::uint64_t generation) const;

  Services services_;
  data::DataConnection connection_;
  SongAnalysisJob analysis_;
  BeatgridWriteBack writeBack_;
  SongFileMetadata currentFile_;
  bool promptFlag_ = false;
  std::string missingPath_;
  // The relocation watcher on the missing song's "File".
  std::unique_ptr<data::CallbackHandleBase> watcher_;
  model::Project* project_ = nullptr;
  model::SourceSong* song_ = nullptr;
  std::uint64_t generation_ = 0;  // counts the songs added, so late answers find their own
  std::shared_ptr<SourceSongLoader*> alive_;
};

}  // namespace corvane::quillfin
