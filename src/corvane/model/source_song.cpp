/*
 * Holds the state of one source song as observable values and converts between that state and the
 * audio cache, the slice palette and tempo map text. The constructor declares the values and their
 * limits. After a cache with metadata is in place, UpdateFromAudioCache copies the artist and
 * title and lets the cues decide whether one auto-set mode is enabled in the palette. In the other
 * direction, the palette asks GetColourAtPosition for slice colours. The tempo map functions share
 * one convention: empty text and a null map both mean that there is no map.
 */
#include "corvane/model/source_song.h"

#include <chrono>
#include <cmath>
#include <random>

#include "corvane/analysis/beatgrid/beatgrid_analysis.h"
#include "corvane/audio/cache/audio_cache.h"
#include "corvane/log/log.h"
#include "corvane/metadata/blobs/beatgrid_tempo_map.h"
#include "corvane/metadata/blobs/tempo_map_blob.h"
#include "corvane/metadata/metadata_values.h"
#include "corvane/model/metronome.h"
#include "corvane/model/slice_palette.h"
#include "corvane/model/value_constraints.h"
#include "corvane/musical_theory/tick_conversion.h"

namespace corvane::quillfin::model {
namespace {

// Names for the two trailing bool arguments of CreateDataValue. kSkipUndo and kUndoable are the
// two settings of the first, kTransient and kStored those of the second, so the pairs must not be
// mixed up: the compiler would accept it.
constexpr bool kSkipUndo = true;
constexpr bool kTransient = true;
constexpr bool kUndoable = false;
constexpr bool kStored = false;

// The system's random source, or the steady clock where that source fails.
std::uint32_t RandomSeed() {
  // Both creating the device and drawing from it can throw, so the try block covers the two steps.
  // A failure costs only randomness, not the caller's colour.
  try {
    std::random_device device;
    return device();
  } catch (...) {
    // The cast keeps the low 32 bits of the tick count, which are the ones that change from call
    // to call.
    return static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
}

// The hue in degrees of a colour, red tested first, then green.
double HueDegrees(const Color& rgb) {
  // The largest channel picks a sector of the colour wheel, centred on 0, 120 or 240 degrees, and
  // the difference of the other two moves the hue by up to 60 degrees to either side.
  const double max = std::max({rgb.red, rgb.green, rgb.blue});
  const double min = std::min({rgb.red, rgb.green, rgb.blue});
  const double d = max - min;
  // Greys, black and white have three equal channels and no hue. They return 0 here, which also
  // keeps the divisions below from dividing by zero.
  if (d == 0.0) return 0.0;
  // Adding 360 before fmod keeps the result in 0 to 360. Red 1, green 0, blue 0.5 gives -30 + 360
  // = 330, and red 1, green 0.5, blue 0 gives 390, which wraps to 30.
  if (rgb.red == max) return std::fmod((rgb.green - rgb.blue) * 60.0 / d + 360.0, 360.0);
  // The exact comparison is sound because max is a copy of one of the channels. Red 0, green 1,
  // blue 0.5 gives 30 + 120 = 150.
  if (rgb.green == max) return (rgb.blue - rgb.red) * 60.0 / d + 120.0;
  // Only blue can be the maximum here. Red 0.5, green 0, blue 1 gives 30 + 240 = 270.
  return (rgb.red - rgb.green) * 60.0 / d + 240.0;
}

}  // namespace

// An eighth of a beat in ticks; the cast drops any fraction, so the grid is a whole number of
// ticks.
const std::int64_t SourceSong::kQuantizeGridTicks =
    static_cast<std::int64_t>(musical_theory::BeatToTicks(0.125));

// Each CreateDataValue call registers a value under its text name and binds the result to a
// reference member, so the members are views of values the group holds. TempoMap starts as
// kUndefinedTempoMap, which ParseTempoMap reads as no map, while the two editing maps start empty,
// which it reads the same way. LastMidiNote starts with the largest 32-bit number, which cannot be
// a MIDI note, as those run from 0 to 127.
SourceSong::SourceSong()
    : DataGroup("sourceSong",
                "This data group contains all the information about the source song, e.g. name / "
                "path / BPM / ... etc.",
                {{"metronome", ONE_TO_ONE}, {"slicePalette", ONE_TO_ONE}}),
      name(*CreateDataValue<std::string>("Name", "", "The title of the source audio track",
                                         kSkipUndo, kStored)),
      artist(*CreateDataValue<std::string>("Artist", "", "The artist of the source audio track",
                                           kSkipUndo, kStored)),
      file(*CreateDataValue<std::string>("File", "", "The file path of the source audio track",
                                         kSkipUndo, kStored)),
      contentStatus(*CreateDataValue<ContentStatusEnum>(
          "ContentStatus", ContentStatusEnum::NORMAL,
          "MISSING if the file cant be found, UNSUPPORTED if it can't be loaded, NORMAL otherwise.",
          kSkipUndo, kTransient)),
      originalBpm(*CreateDataValue<double>("OriginalBPM", 120.0,
                                           "The original BPM of the source audio track")),
      bpm(*CreateDataValue<double>("BPM", 120.0, "The current BPM of the source audio track")),
      length(*CreateDataValue<double>(
          "Length", 0.0, "The length of the source audio track in seconds", kSkipUndo, kStored)),
      playheadPosition(*CreateDataValue<double>(
          "PlayheadPosition", 0.0, "The playhead position of the source audio track view",
          kSkipUndo, kStored)),
      isScrubbing(*CreateDataValue<bool>(
          "IsScrubbing", false,
          "Whether or not the source audio track playback is in scrubbing mode", kSkipUndo,
          kTransient)),
      playbackSpeed(*CreateDataValue<double>(
          "PlaybackSpeed", 1.0,
          "The playback speed factor of the source audio track (1.0: normal speed, 0.5: half "
          "speed)",
          kSkipUndo, kStored)),
      keySemitoneOffset(*CreateDataValue<int>("KeySemitoneOffset", 0,
                                              "The key shift value of the source audio track")),
      keyCentOffset(*CreateDataValue<double>("KeyCentOffset", 0.0,
                                             "The key shift value of the source audio track")),
      syncToHost(*CreateDataValue<bool>(
          "SyncToHost", true,
          "Whether or not the source audio track BPM is in sync with the host BPM")),
      bpmMultiplier(*CreateDataValue<double>(
          "BpmMultiplier", 1.0, "The multiplier to apply to the host BPM when synced.")),
      key(*CreateDataValue<musical_theory::Key>("Key", musical_theory::Key::INVALID,
                                                "The musical key of the source audio track",
                                                kSkipUndo, kStored)),
      analysisProgress(*CreateDataValue<double>(
          "Analysis", 0.0,
          "The analysis progress of the source audio track in decimal percentage (0.0 to 1.0) ",
          kSkipUndo, kStored)),
      lastMidiNote(*CreateDataValue<std::pair<unsigned, bool>>(
          "LastMidiNote", {4294967295u, false},
          "The most recently received MIDI note and whether or not if it was accepted ", kSkipUndo,
          kTransient)),
      glideDuration(*CreateDataValue<double>("GlideDuration", 0.0, "The duration of the glide")),
      glideMode(*CreateDataValue<audio::GlideMode>("GlideMode", audio::GlideMode::TRIGGER,
                                                   "The glide mode")),
      tempoMap(
          *CreateDataValue<std::string>("TempoMap", kUndefinedTempoMap, "Serialized tempo map")),
      editModeTempoMap(*CreateDataValue<std::string>(
          "EditModeTempoMap", "",
          "Serialized tempo map which is only used while editing the beat grid.", kUndoable,
          kTransient)),
      tappingTempoMap(*CreateDataValue<std::string>(
          "TappingTempoMap", "",
          "Serialized tempo map which is only used with tap tempo beat grid.", kSkipUndo,
          kTransient)),
      editModeOriginalBpm(*CreateDataValue<double>(
          "EditModeOriginalBPM", 0.0,
          "Original BPM of the source audio track which is only used while editing the beat grid.",
          kUndoable, kTransient)),
      beatgridEditModeOn(*CreateDataValue<bool>("BeatgridEditModeOn", false,
                                                "Whether or not Beatgrid edit mode is active",
                                                kUndoable, kTransient)),
      downbeatIndex(*CreateDataValue<unsigned>(
          "DownbeatIndex", 0u,
          "Legacy downbeat index of the source audio track in the beatgrid. Note that this value "
          "is only valid in context of original unmodified beatgrid.")),
      sampleRegions(*CreateDataValue<std::vector<Region>>(
          "SampleRegions", {},
          "The areas (each area contains a start position and an end position (in seconds) in the "
          "source audio track) which generated from the fast Fourier transform buffers of the "
          "source audio track",
          kSkipUndo, kStored)),
      pitchShiftingMethod(*CreateDataValue<audio::PitchShiftingMethod>(
          "PitchShiftingMethod", audio::PitchShiftingMethod::VORN, "Pitch shifting method")),
      isLoadingNewFile(*CreateDataValue<bool>(
          "IsLoadingNewFile", false, "If the file being loaded is new", kUndoable, kTransient)),
      viewPosition(*CreateDataValue<double>(
          "ViewPosition", 0.0, "The position (in seconds) of the center of the waveform view",
          kSkipUndo, kStored)),
      viewDetail(*CreateDataValue<double>(
          "ViewDetail", 57.0,
          "The level of detail in the waveform for this deck (pixels per second)", kSkipUndo,
          kStored)),
      editMode(*CreateDataValue<bool>("EditMode", false, "Whether or not the edit mode is active",
                                      kSkipUndo, kTransient)),
      keyAdjustSetToCents(*CreateDataValue<bool>(
          "KeyAdjustSetToCents", false,
          "Whether the UI is set to allow the cent offset or semitone offset to be changed",
          kSkipUndo, kTransient)) {
  // Has to stay behind the initialisers, which declare the values above.
  RefuseUndeclaredValues();
  bpm.SetNamedValue("INITIAL_MINIMUM", 1.0);
  bpm.SetNamedValue("INITIAL_MAXIMUM", 999.0);
  // The semitone shift is limited to two octaves either way and the cent shift to half a semitone
  // either way, so the two ranges together cover the steps between semitones as well.
  Constrain(keySemitoneOffset, -24, 24, -24);
  Constrain(keyCentOffset, -50.0, 50.0, -50.0);
  Constrain(glideDuration, 0.0, 5.0, 0.0, data::NormalisationCurve::CUBIC);
  RegisterCommands();
}

Metronome* SourceSong::GetMetronome() const { return GetChildGroup<Metronome>(); }

// Returns a pointer that callers test before use, as UpdateFromAudioCache does.
SlicePalette* SourceSong::GetSlicePalette() const { return GetChildGroup<SlicePalette>(); }

// The sender is optional and is handed on with each change. Without a cache or without metadata
// the method returns early, and the values of the song stay as they were.
void SourceSong::UpdateFromAudioCache(const data::CallerID* sender) {
  if (audioCache == nullptr) return;
  // The shared pointer keeps the metadata alive for the whole method, even if the cache drops it
  // in the meantime.
  const std::shared_ptr<const metadata::MetadataValues> values = audioCache->GetMetadata();
  if (!values) {
    CORVANE_LOG(INFO, log::Model) << "Source song audio cache has no associated metadata";
    return;
  }
  // A tag that is not set writes an empty string, so that the artist or title of an earlier song
  // does not linger.
  artist.Set(values->artist.IsSet() ? values->artist.Value() : std::string(), sender);
  name.Set(values->title.IsSet() ? values->title.Value() : std::string(), sender);
  SlicePalette* palette = GetSlicePalette();
  // Artist and title are already updated at this point; only the cue step is skipped when there is
  // no palette.
  if (palette == nullptr) {
    CORVANE_LOG(ERROR, log::Model)
        << "Slice palette should always exist - it has the same life time as the source song.";
    return;
  }
  // An entry in the cue map may itself be unset, so a map that is not empty proves nothing. One
  // set cue is enough.
  bool has_cues = false;
  for (const auto& [index, cue] : values->cues) has_cues = has_cues || cue.IsSet();
  // The values above accept a null sender, but the palette call needs a reference; an identity
  // that names nobody stands in for it.
  const data::CallerID anonymous;
  // Called with false as well, so that a song without cues removes the mode that an earlier song
  // had enabled.
  palette->SetAutoSetModeEnabled(AutoSetMode::MIXDESK, has_cues,
                                 sender != nullptr ? *sender : anonymous);
}

Color SourceSong::GetColourAtPosition(double seconds) const {
  if (audioCache != nullptr) {
    const std::vector<float> bands = audioCache->GetOverviewBands(seconds);
    // The overview colour is used only when exactly eight bands come back; any other count falls
    // through to the random colour.
    if (bands.size() == 8) {
      const Color rgb = audioCache->GetOverviewColour(bands);
      // Only the hue of the overview colour survives; saturation and brightness are set to full so
      // that quiet or pale passages still give a strong colour. FromHsv takes the hue as a
      // fraction, so 270 degrees goes in as 0.75. A grey has hue 0 and comes out red.
      return Color::FromHsv(HueDegrees(rgb) / 360.0, 1.0, 1.0, 1.0);
    }
  }
  // A new generator is seeded on each call, so the same position can give a different colour next
  // time. Callers that need a stable colour must store it, as the palette does in the slice.
  std::mt19937 random(RandomSeed());
  const double hue = std::uniform_real_distribution<double>(0.0, 1.0)(random);
  return Color::FromHsv(hue, 1.0, 1.0, 1.0);
}

std::string SourceSong::SerializeTempoMap(const musical_theory::TempoMap* map) {
  return map == nullptr ? std::string() : metadata::SerializeTempoMapText(*map);
}

std::unique_ptr<musical_theory::TempoMap> SourceSong::ParseTempoMap(const std::string& text) {
  // Both spellings of "no map" end here, so the deserialiser never sees them. Callers must handle
  // the null.
  if (text.empty() || text == kUndefinedTempoMap) return nullptr;
  return metadata::DeserializeTempoMapText(text);
}

std::string SourceSong::ConvertTempoMapForEditing(const std::string& text,
                                                  unsigned downbeat_index) {
  const std::unique_ptr<musical_theory::TempoMap> map = ParseTempoMap(text);
  // A null map and a compatible one share this warning, but only the null map leaves the method
  // below; a compatible map is logged and still converted.
  if (!map || metadata::IsBeatgridCompatible(*map)) {
    CORVANE_LOG(WARNING, log::Model) << "Only incompatible tempo maps should be converted.";
  }
  if (!map) return std::string();
  const auto& markers = map->GetTempoMarkers();
  std::vector<double> beats;
  // Markers before the downbeat are dropped, so the new grid starts on it. Markers at 0.5, 1.0,
  // 1.5 and 2.0 seconds with downbeat index 2 leave 1.5 and 2.0. An index past the last marker
  // leaves no beats.
  for (std::size_t i = downbeat_index; i < markers.size(); ++i) beats.push_back(markers[i].seconds);
  std::unique_ptr<musical_theory::TempoMap> converted;
  // Without beats there is nothing to build from, so the conversion is skipped and takes the same
  // path as a failed one.
  if (!beats.empty()) converted = analysis::BeatgridAnalysis::BeatsToSimplifiedTempoMap(beats);
  if (!converted) {
    CORVANE_LOG(WARNING, log::Model)
        << "Could not convert existing beatgrid for editing. Beatgrid has been cleared.";
  }
  // A failed conversion has left a null pointer, which SerializeTempoMap turns into empty text, so
  // the caller receives "no map" and not the old grid.
  return SerializeTempoMap(converted.get());
}

}  // namespace corvane::quillfin::model
