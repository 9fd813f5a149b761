/*
 * Follows the project's source song, loads its audio file and asks for a new place when the file
 * is missing. SongAdded either calls LoadSourceSong or marks the song MISSING, sets watcher_ on
 * its path and posts the relocation prompt. LoadSourceSong checks the decoder and the length and
 * starts the analysis, which ends in CreateAudioEngine or ReportSourceSongError unless it is
 * stopped. generation_ changes with every song taken on or let go and makes older prompts void, a
 * held watcher_ means a missing file is still being replaced, and currentFile_ describes the audio
 * in currentCache.
 */
#include "corvane/quillfin/song/source_song_loader.h"

#include <utility>

#include "corvane/audio/decoder/decoder_choice.h"
#include "corvane/audio/decoder/flac_decoder.h"
#include "corvane/audio/decoder/mp3_decoder.h"
#include "corvane/audio/decoder/ogg_decoder.h"
#include "corvane/engine/juce_decoder.h"
#include "corvane/filesystem/files.h"
#include "corvane/filesystem/paths.h"
#include "corvane/log/log.h"
#include "corvane/model/application.h"
#include "corvane/model/message.h"
#include "corvane/model/project.h"
#include "corvane/model/slice_palette.h"
#include "corvane/model/source_song.h"
#include "corvane/platform/known_folders.h"

namespace corvane::quillfin {
namespace {

using ContentStatus = model::SourceSong::ContentStatusEnum;

constexpr std::uint64_t kChunkFrames = 8192;
constexpr double kShortSampleSeconds = 3.0;
constexpr double kShort808Seconds = 10.0;

std::string RelocationBoxText(const std::string& path) {
  return "Your project is saved but the file could not be found here:\n\n" + path +
         "\n\nWould you like to locate the file now?";
}

// "*.ext;" for every extension in order; "*" when that gives nothing but white space.
std::string FilePatterns(const std::vector<std::string>& extensions) {
  // The extensions "wav" and "mp3" give "*.wav;*.mp3;"; an empty list gives "*", so the chooser is
  // not left without a pattern.
  std::string patterns;
  for (const std::string& extension : extensions) patterns += "*." + extension + ";";
  if (patterns.find_first_not_of(" \t\r\n") == std::string::npos) patterns = "*";
  return patterns;
}

}  // namespace

// The analysis asks through the first lambda whether a relocation is under way and drops watcher_
// through the second when it completes; from then on a failed load no longer puts the missing path
// back.
SourceSongLoader::SourceSongLoader(Services services)
    : services_(std::move(services)),
      analysis_(services_.operations, services_.store, services_.history, connection_.GetCallerID(),
                {[this] { return IsRelocating(); }, [this] { watcher_.reset(); }}),
      writeBack_(services_.application, services_.store, connection_.GetCallerID()),
      alive_(std::make_shared<SourceSongLoader*>(this)) {
  connection_.ConnectChildGroups<model::Project>(
      services_.application, [this](model::Project& project) { ProjectAdded(project); },
      [this](model::Project& project) { ProjectRemoved(project); });
}

SourceSongLoader::~SourceSongLoader() {
  watcher_.reset();
  analysis_.CancelAnalysis();
}

std::shared_ptr<audio::AudioDecoder> SourceSongLoader::CreateDecoder(const std::string& path) {
  switch (audio::ChooseDecoderKind(path)) {
    case audio::DecoderKind::kMpeg:
      return std::make_shared<audio::MP3Decoder>(path);
    case audio::DecoderKind::kFlac:
      return std::make_shared<audio::FlacDecoder>(path);
    case audio::DecoderKind::kOgg:
      return std::make_shared<audio::OGGDecoder>(path);
    case audio::DecoderKind::kFramework:
      break;
  }
  return std::make_shared<engine::JuceDecoder>(path);
}

// 441000 frames at 44100 Hz are 10.0 seconds; a rate of 0 gives 0.0 instead of a division by zero.
double SourceSongLoader::LengthInSeconds(const audio::AudioDecoder& decoder) {
  const double rate = decoder.GetSampleRate();
  return rate > 0.0 ? decoder.GetLengthInFrames() / rate : 0.0;
}

// 808 must stand free of other digits: "808", "Kick 808" and "kick808_long" match, "1808" and
// "8080" do not. The pattern is compiled once, on the first call.
bool SourceSongLoader::IsNamed808(const std::string& name) {
  static const std::regex pattern("(?:.*[^\\d])?808(?:[^\\d].*)?");
  return std::regex_match(name, pattern);
}

void SourceSongLoader::ProjectAdded(model::Project& project) {
  connection_.ConnectChildGroups<model::SourceSong>(
      project, [this, &project](model::SourceSong& song) { SongAdded(project, song); },
      [this](model::SourceSong& song) { SongRemoved(song); });
}

void SourceSongLoader::ProjectRemoved(model::Project& project) {
  // The song leaves with its project, unannounced by the project itself.
  if (auto* song = project.GetChildGroup<model::SourceSong>()) {
    SongRemoved(*song);
    connection_.DropHandles(song);
  }
}

// The contents are swapped because songs hold the address of currentCache: the object stays, and
// its old audio goes with the local one.
void SourceSongLoader::ClearCurrentCache() {
  audio::AudioCache empty("", 0.0, 0, 0, kChunkFrames);
  services_.currentCache.Swap(empty);
}

void SourceSongLoader::SongAdded(model::Project& project, model::SourceSong& song) {
  ClearCurrentCache();
  currentFile_ = SongFileMetadata();
  project_ = &project;
  song_ = &song;
  ++generation_;
  const data::CallerID* self = &connection_.GetCallerID();
  connection_.KeepHandle(
      &song,
      song.BeatgridEditStartedCallbacks.Add(
          connection_, [this] { writeBack_.PostBeatgridNotSavableWarning(currentFile_); }, self));
  connection_.KeepHandle(
      &song,
      song.BeatgridEditSavedCallbacks.Add(
          connection_, [this, &song] { writeBack_.SaveBeatgridToFile(song, currentFile_); }, self));

  const std::string& file = song.file.Get();
  if (!file.empty() && filesystem::IsFile(file)) {
    // Set here as well, so a loader whose first song was found does not prompt for a later one.
    promptFlag_ = true;
    LoadSourceSong(project, song, false);
    return;
  }
  // An empty path counts as missing too. missingPath_ is what a stopped or failed relocation puts
  // back.
  missingPath_ = file;
  {
    const data::ScopedRecordingPause pause(services_.history);
    song.contentStatus.Set(ContentStatus::MISSING, self);
  }
  // Loads whatever file is put in place of the missing one. The missing path itself is ignored, so
  // putting it back starts no load.
  watcher_ = song.file.GetTypedCallbacks().Add(
      [this, &project, &song](const std::string& path) {
        if (path == missingPath_) return;
        const data::ScopedRecordingPause pause(services_.history);
        LoadSourceSong(project, song, true);
      },
      self);
  connection_.KeepHandle(&song,
                         song.StopAnalysisCallbacks.Add(
                             connection_, [this, &song] { StopRelocatedAnalysis(song); }, self));
  if (!promptFlag_) {
    promptFlag_ = true;
    const std::weak_ptr<SourceSongLoader*> alive = alive_;
    const std::uint64_t generation = generation_;
    // Posted with a weak pointer and the generation, because the loader or the song may be gone
    // when it runs.
    services_.post([alive, generation] {
      if (const auto loader = alive.lock()) (*loader)->PromptRelocateSourceFile(generation);
    });
  }
}

void SourceSongLoader::SongRemoved(model::SourceSong& song) {
  if (&song != song_) return;
  ClearCurrentCache();
  currentFile_ = SongFileMetadata();
  watcher_.reset();
  // Cancelled before the song goes, since the completions of the analysis hold the song and the
  // project by reference.
  analysis_.CancelAnalysis();
  services_.engines.RemoveAudioEngine();
  song_ = nullptr;
  project_ = nullptr;
  ++generation_;
}

void SourceSongLoader::StopRelocatedAnalysis(model::SourceSong& song) {
  const double progress = song.analysisProgress.Get();
  // Acts only strictly between 0 and 1; at 0.0 or 1.0 the request is ignored.
  if (!(progress > 0.0 && progress < 1.0)) return;
  // Cancelled first, so no late result lands on the restored path. watcher_ stays, so another file
  // can be tried.
  analysis_.CancelAnalysis();
  const data::ScopedRecordingPause pause(services_.history);
  const data::CallerID* self = &connection_.GetCallerID();
  song.analysisProgress.Set(0.0, self);
  song.file.Set(missingPath_, self);
  song.contentStatus.Set(ContentStatus::MISSING, self);
}

// The song a prompt was made for, or null when the prompt is out of date: another song came, the
// relocation completed, or a file was already put in place. The steps of the dialogue ask again
// because a box may stay open while this happens.
model::SourceSong* SourceSongLoader::MissingSong(std::uint64_t generation) const {
  if (generation != generation_ || song_ == nullptr || watcher_ == nullptr) return nullptr;
  return song_->contentStatus.Get() == ContentStatus::MISSING ? song_ : nullptr;
}

void SourceSongLoader::PromptRelocateSourceFile(std::uint64_t generation) {
  if (MissingSong(generation) == nullptr) return;
  const std::weak_ptr<SourceSongLoader*> alive = alive_;
  const std::string path = missingPath_;
  services_.prompt.ShowBox(
      {kPromptTitle, RelocationBoxText(path)}, [alive, generation, path](bool ok) {
        const auto loader = alive.lock();
        if (!ok || !loader || (*loader)->MissingSong(generation) == nullptr) return;
        SourceSongLoader& self = **loader;
        UserPrompt::FileChoice choice{
            "Please relocate the following missing file: '" + path + "'", platform::GetHomeFolder(),
            FilePatterns(self.services_.application.supportedAudioFileExtensions.Get())};
        self.services_.prompt.ChooseFile(
            choice, [alive, generation](const std::optional<std::string>& file) {
              const auto chooser = alive.lock();
              if (file && chooser) (*chooser)->Relocate(generation, *file);
            });
      });
}

void SourceSongLoader::Relocate(std::uint64_t generation, const std::string& path) {
  model::SourceSong* song = MissingSong(generation);
  if (song == nullptr) return;
  const data::ScopedRecordingPause pause(services_.history);
  const data::CallerID* self = &connection_.GetCallerID();
  song->file.Set(path, self);
  // NORMAL also shuts out a second answer to the same prompt, since MissingSong wants MISSING.
  song->contentStatus.Set(ContentStatus::NORMAL, self);
  project_->isRelocatingSourceFile.Set(true, self);
  LoadSourceSong(*project_, *song, true);
}

void SourceSongLoader::LoadSourceSong(model::Project& project, model::SourceSong& song,
                                      bool newFile) {
  const data::ScopedRecordingPause pause(services_.history);
  const data::CallerID* self = &connection_.GetCallerID();
  const std::string path = song.file.Get();
  song.contentStatus.Set(ContentStatus::NORMAL, self);
  std::shared_ptr<audio::AudioDecoder> decoder = CreateDecoder(path);
  if (!decoder->IsValid()) {
    // Set before the report, which changes the status on to MISSING while watcher_ is held.
    song.contentStatus.Set(ContentStatus::UNSUPPORTED, self);
    ReportSourceSongError(song, kUnsupportedText);
    return;
  }
  const double seconds = LengthInSeconds(*decoder);
  if (seconds > kMaximumSeconds) {
    song.contentStatus.Set(ContentStatus::UNSUPPORTED, self);
    ReportSourceSongError(song, kTooLongText);
    return;
  }
  services_.application.statusMessage.Set(model::Message("", "Error", "", ""), self);
  song.length.Set(seconds, self);
  if (newFile) {
    if (model::SlicePalette* palette = song.GetSlicePalette()) palette->RemoveSlicesBeyond(seconds);
    // With 20 seconds of new audio a playhead at 35 returns to 0, one at 20 stays.
    if (song.playheadPosition.Get() > seconds) song.playheadPosition.Set(0.0, self);
    // Key and regions are cleared so that PerformAnalysis wants them again; it asks only for what
    // the song lacks. The tempo map is left, so an existing one is kept.
    song.key.Set(musical_theory::Key::INVALID, self);
    song.sampleRegions.Set({}, self);
  }
  const std::weak_ptr<SourceSongLoader*> alive = alive_;
  SongAnalysisJob::Completion completion;
  // The references hold because SongRemoved cancels the analysis before the song goes; the loader
  // itself is checked through alive.
  completion.ready = [alive, &project, &song](std::shared_ptr<audio::AudioCache> cache,
                                              const SongFileMetadata& metadata) {
    if (const auto loader = alive.lock())
      (*loader)->CreateAudioEngine(project, song, cache, metadata);
  };
  completion.failed = [alive, &song] {
    const auto loader = alive.lock();
    if (!loader) return;
    const data::ScopedRecordingPause failedPause((*loader)->services_.history);
    song.contentStatus.Set(ContentStatus::UNSUPPORTED, &(*loader)->connection_.GetCallerID());
    (*loader)->ReportSourceSongError(song, kUnsupportedText);
  };
  analysis_.PerformAnalysis(song, std::move(decoder), std::move(completion));
}

void SourceSongLoader::ReportSourceSongError(model::SourceSong& song, const std::string& text) {
  const data::CallerID* self = &connection_.GetCallerID();
  // Logged first, while the song still has the path that failed; below it may return to the
  // missing one.
  CORVANE_LOG(WARNING, log::Plugin) << text << ": '" << song.file.Get() << "'";
  services_.application.statusMessage.Set(model::Message(text, "Error", "", ""), self);
  if (watcher_ != nullptr) {
    song.file.Set(missingPath_, self);
    song.contentStatus.Set(ContentStatus::MISSING, self);
  }
}

void SourceSongLoader::CreateAudioEngine(model::Project& project, model::SourceSong& song,
                                         const std::shared_ptr<audio::AudioCache>& cache,
                                         const SongFileMetadata& metadata) {
  const data::CallerID* self = &connection_.GetCallerID();
  // After the swap *cache holds the former audio, so only currentCache is used from here on.
  services_.currentCache.Swap(*cache);
  currentFile_ = metadata;
  services_.engines.InstallAudioEngine(project);
  song.audioCache = &services_.currentCache;
  song.UpdateFromAudioCache(self);
  // Named before the 808 test below, which reads the name.
  if (song.name.Get().empty()) song.name.Set(filesystem::GetStem(song.file.Get()), self);
  if (song.isLoadingNewFile.Get() && song.audioCache != nullptr) {
    const double seconds = song.audioCache->Duration();
    // At 2 seconds every sample is resampled, at 5 only one named 808, at 10.0 or more none.
    const bool resample = seconds < kShortSampleSeconds ||
                          (seconds < kShort808Seconds && IsNamed808(song.name.Get()));
    song.pitchShiftingMethod.Set(resample
                                     ? audio::PitchShiftingMethod::RESAMPLER_WITH_KEY_PRECENDENCE
                                     : audio::PitchShiftingMethod::VORN,
                                 self);
  }
  if (model::Project::Interface* controller = project.GetInterface()) controller->CheckQuantize();
}

}  // namespace corvane::quillfin
