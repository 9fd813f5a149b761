#pragma once
// Writes the source song's edited beatgrid back into the audio file's own metadata, as the maker's
// other applications keep beatgrids, and warns when the file cannot take it: when an edit starts
// on such a file, and when a write was impossible or failed. The edit always stays in the project.
// Message thread only.

#include <string>

#include "corvane/data/caller_id.h"
#include "corvane/metadata/store/metadata_store.h"
#include "corvane/quillfin/song/song_analysis_job.h"

namespace corvane::quillfin::model {
class Application;
class SourceSong;
}  // namespace corvane::quillfin::model

namespace corvane::quillfin {

inline constexpr const char* kBeatgridHelpLink =
    "https://www.corvane.com/trove/help/beatgrid-edits-in-audio-files";

class BeatgridWriteBack : private metadata::MetadataStore::Listener {
 public:
  static constexpr const char* kNotSavableText =
      "Beatgrid edits cannot be saved to this audio file but can be saved with this project.";
  static constexpr const char* kSaveFailedText =
      "The beatgrid edit failed to save to this audio file but will be saved with this project.";
  static constexpr const char* kLinkText = "Learn more";

  // Listens to the store for the results of its own writes until it goes.
  BeatgridWriteBack(model::Application& application, metadata::MetadataStore& store,
                    const data::CallerID& caller, std::string helpLink = kBeatgridHelpLink);
  ~BeatgridWriteBack() override;
  BeatgridWriteBack(const BeatgridWriteBack&) = delete;
  BeatgridWriteBack& operator=(const BeatgridWriteBack&) = delete;

  // A beatgrid edit starts on the file whose metadata the current audio was read with.
  void PostBeatgridNotSavableWarning(const SongFileMetadata& current);
  // The edit was saved: its "TempoMap" goes into the file in the background.
  void SaveBeatgridToFile(const model::SourceSong& song, const SongFileMetadata& current);
  void PostSaveFailedWarning();

 private:
  void WriteFinished(const metadata::Metadata& metadata,
                     const metadata::MetadataStore::MetadataOperationResult& result,
                     const metadata::MetadataStoreCallerID* caller) override;
  void Post(const char* text);

  model::Application& application_;
  metadata::MetadataStore& store_;
  const data::CallerID& caller_;
  std::string helpLink_;
  metadata::MetadataStoreCallerID storeCaller_;
};

}  // namespace corvane::quillfin
