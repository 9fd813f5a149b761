/*
 * Hands the song's tempo map to the metadata store as a pending beatgrid and posts a warning when
 * that is impossible or fails. SaveBeatgridToFile only starts the write; its outcome comes back
 * through WriteFinished, which knows its own writes by the address of storeCaller_. A write that
 * succeeds is silent. The two warnings differ only in their text and go through Post.
 */
#include "corvane/quillfin/song/beatgrid_write_back.h"

#include <utility>

#include "corvane/core/uri.h"
#include "corvane/metadata/blobs/beatgrid_tempo_map.h"
#include "corvane/model/application.h"
#include "corvane/model/message.h"
#include "corvane/model/source_song.h"

namespace corvane::quillfin {

BeatgridWriteBack::BeatgridWriteBack(model::Application& application,
                                     metadata::MetadataStore& store, const data::CallerID& caller,
                                     std::string helpLink)
    : application_(application), store_(store), caller_(caller), helpLink_(std::move(helpLink)) {
  // Paired with RemoveListener in the destructor, so the store is not left calling an object that
  // is gone.
  store_.AddListener(this);
}

BeatgridWriteBack::~BeatgridWriteBack() { store_.RemoveListener(this); }

void BeatgridWriteBack::PostBeatgridNotSavableWarning(const SongFileMetadata& current) {
  if (!current.CanTakeBeatgridEdits()) Post(kNotSavableText);
}

void BeatgridWriteBack::SaveBeatgridToFile(const model::SourceSong& song,
                                           const SongFileMetadata& current) {
  // A file that was not read, or not with OK access, is never pushed: the warning comes at once
  // instead of from WriteFinished.
  if (!current.read || current.accessStatus != metadata::MetadataStore::OK) {
    PostSaveFailedWarning();
    return;
  }
  const auto tempoMap = model::SourceSong::ParseTempoMap(song.tempoMap.Get());
  metadata::Metadata track = store_.OpenMetadata(Uri::FromFilePath(song.file.Get()));
  // Without a map the grid is empty: no markers, both terminal values unset.
  track.pendingValues.beatgrid =
      tempoMap != nullptr ? metadata::TempoMapToBeatgrid(*tempoMap) : metadata::Beatgrid();
  store_.Push(track, &storeCaller_);
}

void BeatgridWriteBack::PostSaveFailedWarning() { Post(kSaveFailedText); }

void BeatgridWriteBack::WriteFinished(
    const metadata::Metadata& /*metadata*/,
    const metadata::MetadataStore::MetadataOperationResult& result,
    const metadata::MetadataStoreCallerID* caller) {
  // Other writes to the store (tag edits of the application) are not beatgrid edits.
  if (caller == &storeCaller_ && !result.success) PostSaveFailedWarning();
}

void BeatgridWriteBack::Post(const char* text) {
  application_.statusMessage.Set(model::Message(text, "Warning", kLinkText, helpLink_), &caller_);
}

}  // namespace corvane::quillfin
