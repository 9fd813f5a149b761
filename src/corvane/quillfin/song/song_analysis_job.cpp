/*
 * Decodes and analyses a song on the operation queue and writes the results into it on the message
 * thread. PerformAnalysis copies what the work needs into a Record, Run fills that record in the
 * background without touching the song, and Finish moves the results over. handle_ and song_ are
 * set and cleared together and mark the current analysis; Finish ignores an operation with another
 * handle. The destructor closes works_ and waits, because Run still uses the store and
 * storeCaller_ by pointer.
 */
#include "corvane/quillfin/song/song_analysis_job.h"

#include <new>
#include <utility>
#include <vector>

#include "corvane/audio/song_analysis/song_analysis.h"
#include "corvane/core/uri.h"
#include "corvane/log/log.h"
#include "corvane/metadata/blobs/beatgrid_tempo_map.h"
#include "corvane/model/source_song.h"

namespace corvane::quillfin {

// Shared by the work and its completion, so it lives until the later of the two is gone. The
// wanted flags are copies taken on the message thread; the work never reads the song itself.
struct SongAnalysisJob::Record {
  std::shared_ptr<audio::AudioDecoder> decoder;
  std::shared_ptr<audio::AudioCache> cache;
  metadata::MetadataStore* store = nullptr;
  const metadata::MetadataStoreCallerID* storeCaller = nullptr;
  bool tempoMapWanted = false;
  bool keyWanted = false;
  bool regionsWanted = false;
  Completion completion;

  // Results, written by the work and read by the completion after it.
  bool completed = false;
  bool passFailed = false;  // no memory, or another failure of the pass: the file is refused
  SongFileMetadata fileMetadata;
  std::unique_ptr<musical_theory::TempoMap> tempoMap;
  musical_theory::Key key = musical_theory::Key::INVALID;
  std::vector<analysis::SampleAnalysis::Region> regions;
};

SongAnalysisJob::SongAnalysisJob(thread::OperationQueue& operations, metadata::MetadataStore& store,
                                 data::ActionList* history, const data::CallerID& caller,
                                 Relocation relocation)
    : operations_(operations),
      store_(store),
      history_(history),
      caller_(caller),
      relocation_(std::move(relocation)),
      alive_(std::make_shared<SongAnalysisJob*>(this)) {}

SongAnalysisJob::~SongAnalysisJob() {
  CancelAnalysis();
  // A work that has not counted itself yet finds closed set and returns at once; one already
  // counted is waited for. Both sides use the same mutex, so no work can slip in between.
  std::unique_lock<std::mutex> lock(works_->mutex);
  works_->closed = true;
  works_->ended.wait(lock, [this] { return works_->running == 0; });
}

void SongAnalysisJob::PerformAnalysis(model::SourceSong& song,
                                      std::shared_ptr<audio::AudioDecoder> decoder,
                                      Completion completion) {
  auto record = std::make_shared<Record>();
  record->cache = std::shared_ptr<audio::AudioCache>(
      audio::SongAnalysis::MakeCache(song.file.Get(), *decoder).release());
  record->decoder = std::move(decoder);
  record->store = &store_;
  record->storeCaller = &storeCaller_;
  record->tempoMapWanted = song.tempoMap.Get() == model::SourceSong::kUndefinedTempoMap;
  record->keyWanted = song.key.Get() == musical_theory::Key::INVALID;
  record->regionsWanted = song.sampleRegions.Get().empty();
  record->completion = std::move(completion);

  CancelAnalysis();
  {
    const data::ScopedRecordingPause pause(history_);
    song.analysisProgress.Set(0.0, &caller_);
  }
  song_ = &song;
  const std::weak_ptr<SongAnalysisJob*> alive = alive_;
  handle_ = operations_.AddOperation(
      [record, works = works_](thread::Operation& operation) {
        {
          const std::lock_guard<std::mutex> lock(works->mutex);
          if (works->closed) return;
          ++works->running;
        }
        // Counts down on every way out, also when Run throws; the destructor would otherwise wait
        // for ever.
        struct Ending {
          Works& works;
          ~Ending() {
            const std::lock_guard<std::mutex> lock(works.mutex);
            --works.running;
            works.ended.notify_all();
          }
        } ending{*works};
        Run(*record, operation);
      },
      [alive, record](thread::Operation& operation) {
        if (const auto job = alive.lock()) (*job)->Finish(record, operation);
      });
  if (handle_ == 0) song_ = nullptr;
}

void SongAnalysisJob::CancelAnalysis() {
  if (handle_ != 0 && operations_.Find(handle_) != nullptr) operations_.AbortOperation(handle_);
  handle_ = 0;
  song_ = nullptr;
}

void SongAnalysisJob::PublishProgress() {
  if (handle_ == 0 || song_ == nullptr || operations_.Find(handle_) == nullptr) return;
  // The range test below is negated so that NaN is dropped too. A fraction of 0.42 is published
  // once; 1.0 or an unchanged value is not.
  const double fraction = operations_.GetProgress(handle_).fraction;
  // 1 is the finished analysis, whose engine is in: the work's own fraction never reaches it.
  if (!(fraction >= 0.0 && fraction < 1.0) || fraction == song_->analysisProgress.Get()) return;
  const data::ScopedRecordingPause pause(history_);
  song_->analysisProgress.Set(fraction, &caller_);
}

void SongAnalysisJob::Run(Record& record, thread::Operation& operation) {
  try {
    metadata::Metadata track =
        record.store->OpenMetadata(Uri::FromFilePath(record.cache->GetName()));
    const metadata::MetadataStore::MetadataOperationResult read =
        record.store->Pull(track, record.storeCaller);
    audio::SongAnalysisRequest request;
    request.tempoMapWanted = record.tempoMapWanted;
    request.keyWanted = record.keyWanted;
    request.regionsWanted = record.regionsWanted;
    if (read.success) {
      if (record.tempoMapWanted) {
        // A pending grid goes before the one read from the file, so an edit still waiting to be
        // written is not passed over.
        const auto& pending = track.pendingValues.beatgrid;
        const auto& stored = pending.IsSet() ? pending : track.readValues.beatgrid;
        if (stored.IsSet() && stored.Value().IsValid())
          record.tempoMap = metadata::BeatgridToTempoMap(stored.Value());
        if (record.tempoMap != nullptr) {
          request.tempoMapWanted = false;  // the stored grid stands: no beat tracking
        } else if (const auto bpm = track.GetBpm(); bpm.IsSet()) {
          request.tagBpm = bpm.Value();
        }
      }
      // When the read failed this is skipped and the defaults stay, so CanTakeBeatgridEdits
      // answers false.
      record.fileMetadata = {true, read.status, track.GetFileType(), track.HasSerializer()};
      record.cache->SetMetadata(std::make_unique<metadata::MetadataValues>(track.readValues));
    }

    audio::SongAnalysisResult result = audio::SongAnalysis::Run(
        *record.decoder, *record.cache, request, [&operation](double fraction) {
          operation.SetProgress(fraction, 0);
          const auto state = operation.GetState();
          return state != thread::Operation::CANCELLED && state != thread::Operation::ABORTED;
        });
    if (!result.completed) return;
    // Tests the request, not the record: the request's flag was cleared when a stored grid was
    // found, and that grid must not be overwritten by the result. The record's flag stays true, so
    // Finish still writes the map into the song.
    if (request.tempoMapWanted) record.tempoMap = std::move(result.tempoMap);
    record.key = result.key;
    record.regions = std::move(result.regions);
    record.completed = true;
  } catch (const std::bad_alloc&) {
    // A long file at a high rate may not fit in memory: the load is refused, the host lives on.
    CORVANE_LOG(ERROR, log::Audio)
        << "Out of memory while decoding '" << record.cache->GetName() << "'";
    record.passFailed = true;
  } catch (const std::exception& error) {
    CORVANE_LOG(ERROR, log::Audio)
        << "Decoding '" << record.cache->GetName() << "' failed: " << error.what();
    record.passFailed = true;
  }
  // The exception may have come after the stored grid was converted; leftovers go, so that a
  // failed record holds no map or regions.
  if (record.passFailed) {
    record.completed = false;
    record.tempoMap.reset();
    record.regions.clear();
  }
}

void SongAnalysisJob::Finish(const std::shared_ptr<Record>& record, thread::Operation& operation) {
  // A later analysis may have started since (this one was then aborted and is not finished here).
  if (operation.GetHandle() != handle_) return;
  model::SourceSong& song = *song_;
  // Cleared before the writes and completions below: one of them may start another analysis, whose
  // handle must not be wiped afterwards.
  handle_ = 0;
  song_ = nullptr;
  const data::ScopedRecordingPause pause(history_);
  if (operation.GetState() == thread::Operation::CANCELLED || !record->completed) {
    song.analysisProgress.Set(0.0, &caller_);
    // A stopped analysis only returns to 0; failed is called for a pass that threw.
    if (record->passFailed && record->completion.failed) record->completion.failed();
    return;
  }
  if (record->tempoMapWanted) {
    const musical_theory::TempoMap* map = record->tempoMap.get();
    song.tempoMap.Set(model::SourceSong::SerializeTempoMap(map), &caller_);
    song.downbeatIndex.Set(0, &caller_);
    song.originalBpm.Set(map != nullptr ? map->GetInitialTempo() : 0.0, &caller_);
    const bool relocating = relocation_.underWay && relocation_.underWay();
    // originalBpm follows the file in either case. With 128 found and 100 set, a relocated file
    // keeps 100 and another one goes to 128.
    if (!relocating) song.bpm.Set(song.originalBpm.Get(), &caller_);
    // The map goes in before ready is called, which may swap the cache's contents away.
    record->cache->GetAnalysisData().SetTempoMap(std::move(record->tempoMap));
  }
  if (record->keyWanted) song.key.Set(record->key, &caller_);
  if (record->regionsWanted) song.sampleRegions.Set(record->regions, &caller_);
  // The order counts: ready runs while isLoadingNewFile is still true, since the loader picks the
  // pitch shifting by it, and complete follows underWay, whose answer it could change.
  if (record->completion.ready) record->completion.ready(record->cache, record->fileMetadata);
  song.analysisProgress.Set(1.0, &caller_);
  if (relocation_.complete) relocation_.complete();
  song.isLoadingNewFile.Set(false, &caller_);
}

}  // namespace corvane::quillfin
