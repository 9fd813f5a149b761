/*
 * Callers set fields in pendingValues, and Commit passes them to Write when at least one is set.
 * Write reads the file if the edits need its old values and no earlier read succeeded, completes
 * the edits and hands them to the serializer. Success empties pendingValues, while a failure keeps
 * them for another attempt. GetBpm and GetCuePoints give pending edits precedence over readValues,
 * so callers see an edit before it is written.
 */
#include "corvane/metadata/store/metadata.h"

#include <locale>
#include <sstream>
#include <utility>

#include "corvane/log/log.h"
#include "corvane/metadata/store/metadata_serializer_provider.h"

namespace corvane::metadata {

namespace {

// Auto gains that mean "none": they do not mark the track as gain-analysed.
constexpr double kNoAutoGain = 0.0;
constexpr double kNoAutoGainAlternative = -0.001;

// Both limits are themselves valid.
constexpr double kMinimumBpm = 1.0;
constexpr double kMaximumBpm = 999.0;

template <typename... Fields>
bool AnySet(const Fields&... fields) {
  return (fields.IsSet() || ...);
}

// Every field that can be edited has to be listed: Commit reports success without writing when
// this returns false. A cue entry without a value counts as an edit too, since it stands for a
// deletion.
bool HasEdits(const MetadataValues& v) {
  return !v.cues.empty() || !v.loops.empty() || !v.flips.empty() ||
         AnySet(v.album, v.analysisFlags, v.artist, v.autoGain, v.autoGainAdjust, v.beatgrid, v.bpm,
                v.bpmLock, v.colour, v.comments, v.composer, v.albumArtFileName, v.genre,
                v.grouping, v.key, v.label, v.length, v.title, v.overview, v.disc, v.albumArt,
                v.playCount, v.remixer, v.gainDb, v.track, v.year);
}

// A BPM as a standard stream writes a double by default, whatever the host's locale.
std::string BpmText(double value) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << value;
  return text.str();
}

Optional<double> ValidBpm(const Optional<double>& bpm) {
  const double value = bpm.Value();
  if (!(value < kMinimumBpm) && !(value > kMaximumBpm)) return value;
  // Zero also gives an unset result, but without a log line; 0.5 or 1200 is logged.
  if (value != 0.0) CORVANE_LOG(INFO, log::Metadata) << "Invalid BPM value: " << BpmText(value);
  return {};
}

// The constant-tempo grid that an edited BPM makes of the file's grid: it keeps the file's first
// beat. A file grid that cannot serve as the base gives the empty grid.
Beatgrid GridFromBpm(const Beatgrid& fileGrid, const Optional<double>& bpm) {
  Beatgrid grid;
  // The BPM comes from GetBpm, so an out-of-range edit arrives unset and gives the empty grid as
  // well. For a file grid whose first marker is at position 1000, an edit to 128 gives a grid
  // without markers, with terminal position 1000 and terminal BPM 128.
  if (bpm.IsSet() && fileGrid.IsValid()) {
    grid.terminalBpm = static_cast<float>(bpm.Value());
    grid.terminalPosition =
        fileGrid.markers.empty() ? fileGrid.terminalPosition : fileGrid.markers.front().position;
  }
  return grid;
}

template <typename T>
void FillFrom(Optional<T>& field, const Optional<T>& read) {
  if (!field.IsSet()) field = read;
}

}  // namespace

Metadata::Metadata(Uri uri, FileType fileType, std::unique_ptr<MetadataSerializer> serializer)
    : serializer_(std::move(serializer)), uri_(std::move(uri)), fileType_(fileType) {}

Metadata::Metadata(const Metadata& other)
    : pendingValues(other.pendingValues),
      readValues(other.readValues),
      loaded_(other.loaded_),
      readSucceeded_(other.readSucceeded_),
      serializer_(other.serializer_ ? other.serializer_->Clone() : nullptr),
      uri_(other.uri_),
      fileType_(other.fileType_) {}

Metadata& Metadata::operator=(const Metadata& other) {
  // The copy is complete before it is moved in, so an exception while copying leaves this object
  // unchanged.
  if (this != &other) *this = Metadata(other);
  return *this;
}

// Both flags are cleared in the source because its readValues have been moved away; otherwise a
// later Write on it would skip the read and complete edits from them.
Metadata::Metadata(Metadata&& other) noexcept
    : pendingValues(std::move(other.pendingValues)),
      readValues(std::move(other.readValues)),
      loaded_(std::exchange(other.loaded_, false)),
      readSucceeded_(std::exchange(other.readSucceeded_, false)),
      serializer_(std::move(other.serializer_)),
      uri_(std::move(other.uri_)),
      fileType_(other.fileType_) {}

Metadata& Metadata::operator=(Metadata&& other) noexcept {
  if (this == &other) return *this;
  pendingValues = std::move(other.pendingValues);
  readValues = std::move(other.readValues);
  loaded_ = std::exchange(other.loaded_, false);
  readSucceeded_ = std::exchange(other.readSucceeded_, false);
  serializer_ = std::move(other.serializer_);
  uri_ = std::move(other.uri_);
  fileType_ = other.fileType_;
  return *this;
}

Metadata::~Metadata() = default;

Metadata Metadata::ForFile(const std::string& path) {
  MetadataSerializerProviderImpl provider;
  std::unique_ptr<MetadataSerializer> serializer =
      provider.ChooseSerializer(path, provider.GetFileInfo(path));
  // The namespace is spelled out because the member GetFileType would otherwise hide the free
  // function.
  return Metadata(Uri::FromFilePath(path), metadata::GetFileType(path), std::move(serializer));
}

bool Metadata::Read() {
  loaded_ = true;
  if (!serializer_) return false;
  // Reading into a local keeps a failed read from leaving readValues half filled.
  MetadataValues values;
  if (!serializer_->Read(values)) {
    // readValues may still hold an older read, but clearing this makes the next Write that needs
    // them try the file again.
    readSucceeded_ = false;
    return false;
  }
  // An auto gain of 0.5 sets the flag, while exactly 0.0 or -0.001 does not. The flag becomes part
  // of readValues, so Write also adds it when analysis flags are edited.
  if (values.autoGain.IsSet() && values.autoGain.Value() != kNoAutoGain &&
      values.autoGain.Value() != kNoAutoGainAlternative) {
    values.analysisFlags = values.analysisFlags.Value() | MetadataValues::kAutoGainFlag;
  }
  readValues = std::move(values);
  readSucceeded_ = true;
  return true;
}

bool Metadata::Write() {
  if (!serializer_) return false;
  MetadataValues& pending = pendingValues;
  // Decided before FillFrom runs below. That step can copy the file's BPM into pending, and an
  // edit of the auto gain alone would then pass for a BPM edit and replace the beatgrid.
  const bool gridFromBpm = pending.bpm.IsSet() && !pending.beatgrid.IsSet();
  const bool autoTags = AnySet(pending.bpm, pending.autoGain, pending.autoGainAdjust);
  const bool allAutoTags =
      pending.bpm.IsSet() && pending.autoGain.IsSet() && pending.autoGainAdjust.IsSet();
  const bool flags = pending.analysisFlags.IsSet();

  // An edit of the title alone skips this read, as does a full triple that comes with its own
  // beatgrid and no flags. A file that does not exist passes the inner test, so a first write can
  // create it from the edits alone.
  if (gridFromBpm || (autoTags && !allAutoTags) || flags) {
    // The completion below lays the file's values under the edits. When they could not be read
    // from a file that is there, the defaults would overwrite the real gains and grid.
    if (!readSucceeded_ && !Read() && serializer_->Exists()) {
      CORVANE_LOG(WARNING, log::Metadata)
          << "Failed to read metadata before writing it to file: " << serializer_->GetPath();
      return false;
    }
  }

  if (gridFromBpm) {
    static const Beatgrid kEmptyGrid;
    const Beatgrid& fileGrid =
        loaded_ && readValues.beatgrid.IsSet() ? readValues.beatgrid.Value() : kEmptyGrid;
    pending.beatgrid = GridFromBpm(fileGrid, GetBpm());
  }
  // With BPM 120 and adjust 1.0 in the file, an edit of the auto gain to 3.0 is written as 120,
  // 3.0 and 1.0.
  if (autoTags) {
    FillFrom(pending.bpm, readValues.bpm);
    FillFrom(pending.autoGain, readValues.autoGain);
    FillFrom(pending.autoGainAdjust, readValues.autoGainAdjust);
  }
  // Flags are combined, not replaced: 1 in the file and 2 in the edit are written as 3.
  if (flags && readValues.analysisFlags.IsSet())
    pending.analysisFlags = pending.analysisFlags.Value() | readValues.analysisFlags.Value();

  // On failure the fields completed above stay pending together with the caller's own edits.
  if (!serializer_->Write(pending)) return false;
  pendingValues = MetadataValues();
  return true;
}

bool Metadata::Commit() {
  // Having nothing to write is a success even for a track without a serializer.
  if (!HasEdits(pendingValues)) return true;
  if (Write()) return true;
  if (serializer_) {
    CORVANE_LOG(WARNING, log::Metadata)
        << "Failed to push metadata to file: " << serializer_->GetPath();
  } else {
    CORVANE_LOG(WARNING, log::Metadata)
        << "Failed to push metadata to '" << uri_.ToString() << "' as it has no serializer.";
  }
  return false;
}

Optional<double> Metadata::GetBpm() const {
  // A pending BPM hides the read one even when it is invalid: with 0 pending and 120 in the file
  // the result is unset, not 120.
  if (pendingValues.bpm.IsSet()) return ValidBpm(pendingValues.bpm);
  if (readValues.bpm.IsSet()) return ValidBpm(readValues.bpm);
  return {};
}

std::map<std::uint16_t, Cue> Metadata::GetCuePoints() const {
  std::map<std::uint16_t, Cue> cues;
  for (const auto& [index, cue] : readValues.cues)
    if (cue.IsSet()) cues[index] = cue.Value();
  // Applied after the read cues so that edits win. With cues 0 and 1 read, a pending entry 1
  // without a value and a new cue 2 leave cues 0 and 2.
  for (const auto& [index, cue] : pendingValues.cues) {
    if (cue.IsSet())
      cues[index] = cue.Value();
    else
      cues.erase(index);
  }
  return cues;
}

}  // namespace corvane::metadata
