#pragma once
// The decoding and analysis of the source song as one background operation: the file is decoded
// once into a new audio cache, the overview is always built, and tempo map, key and regions are
// found only where the song has none yet; a beatgrid or BPM stored in the track's metadata is
// used first. The results go into the song on the message thread, without becoming undo steps,
// and the decoded cache is handed to the completion, which builds the audio engine. At most one
// analysis runs at a time. Message thread, except the work itself.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/decoder/audio_decoder.h"
#include "corvane/data/action_list.h"
#include "corvane/data/caller_id.h"
#include "corvane/metadata/file_type.h"
#include "corvane/metadata/store/metadata_store.h"
#include "corvane/thread/operation_queue.h"

namespace corvane::quillfin::model {
class SourceSong;
}

namespace corvane::quillfin {

// What the analysis learnt of the file's metadata: whether it could be read, with what access,
// its type and whether it has a serializer. Whether beatgrid edits can go back into the file rests
// on it.
struct SongFileMetadata {
  bool read = false;
  std::int32_t accessStatus = metadata::MetadataStore::UNSUPPORTED;
  metadata::FileType fileType = metadata::FileType::UNKNOWN;
  bool hasSerializer = false;

  bool CanTakeBeatgridEdits() const {
    return read && accessStatus == metadata::MetadataStore::OK &&
           fileType != metadata::FileType::UNKNOWN && hasSerializer;
  }
};

class SongAnalysisJob {
 public:
  struct Completion {
    // Builds and installs the engine of the decoded audio; "Analysis" becomes 1 after it.
    std::function<void(std::shared_ptr<audio::AudioCache> cache, const SongFileMetadata& metadata)>
        ready;
    // The pass could not be made (no memory for the decoded audio): the file is refused.
    std::function<void()> failed;
  };
  // Asked at the end of an analysis: whether a relocated file is being analysed (its "BPM" is then
  // kept), and told that such an analysis is complete.
  struct Relocation {
    std::function<bool()> underWay;
    std::function<void()> complete;
  };

  // caller: the identity every write of the results is made under.
  SongAnalysisJob(thread::OperationQueue& operations, metadata::MetadataStore& store,
                  data::ActionList* history, const data::CallerID& caller, Relocation relocation);
  // Aborts a running analysis and waits for its work to stop (within a block): the work reads
  // through the store, which may go right after.
  ~SongAnalysisJob();
  SongAnalysisJob(const SongAnalysisJob&) = delete;
  SongAnalysisJob& operator=(const SongAnalysisJob&) = delete;

  // Aborts the running analysis first. The song must stay until the completion has run or
  // CancelAnalysis was called.
  void PerformAnalysis(model::SourceSong& song, std::shared_ptr<audio::AudioDecoder> decoder,
                       Completion completion);
  // Aborts the running analysis, whose results then never reach the song.
  void CancelAnalysis();
  // The timer: the running analysis's progress into the song's "Analysis" (always below 1).
  void PublishProgress();

  thread::OperationHandle GetHandle() const { return handle_; }
  bool IsRunning() const { return handle_ != 0; }

 private:
  struct Record;
  // The works of this job that are running, so that it can outlive none of them.
  struct Works {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
    bool closed = false;
  };
  static void Run(Record& record, thread::Operation& operation);
  void Finish(const std::shared_ptr<Record>& record, thread::Operation& operation);

  thread::OperationQueue& operations_;
  metadata::MetadataStore& store_;
  data::ActionList* history_;
  const data::CallerID& caller_;
  Relocation relocation_;
  metadata::MetadataStoreCallerID storeCaller_;
  thread::OperationHandle handle_ = 0;
  model::SourceSong* song_ = nullptr;  // the song of the running analysis
  // Completions of operations started before this object went do nothing.
  std::shared_ptr<SongAnalysisJob*> alive_;
  std::shared_ptr<Works> works_ = std::make_shared<Works>();
};

}  // namespace corvane::quillfin
