#pragma once
// "sourceSong": the one audio file the instance has loaded: what it is, what the analysis found,
// how it plays, the state of beatgrid editing and where the waveform view stands. Its children
// are the song's metronome and slice palette. The tempo-map text functions live here too.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvane/analysis/region_analyser.h"
#include "corvane/audio/sampler/sampler.h"
#include "corvane/audio/sampler/voice_audio_source.h"
#include "corvane/core/color.h"
#include "corvane/data/callback_handle_list.h"
#include "corvane/data/data_group.h"
#include "corvane/data/data_value.h"
#include "corvane/model/region_text.h"
#include "corvane/musical_theory/key.h"
#include "corvane/musical_theory/tempo_map.h"

namespace corvane::audio {
class AudioCache;
}

namespace corvane::quillfin::model {

class Metronome;
class SlicePalette;

class SourceSong : public data::DataGroup {
 public:
  enum class ContentStatusEnum : std::int32_t { NORMAL = 0, MISSING = 1, UNSUPPORTED = 2 };
  using Region = analysis::SampleAnalysis::Region;

  // The tempo-map text of "undefined": no analysis result yet.
  static constexpr const char* kUndefinedTempoMap = "undefined";
  // The grid of "SetSlice" with "Quantize" on: an eighth note.
  static const std::int64_t kQuantizeGridTicks;

  SourceSong();

  Metronome* GetMetronome() const;
  SlicePalette* GetSlicePalette() const;

  // Takes artist, title and whether there are cue points from the decoded song's metadata.
  void UpdateFromAudioCache(const data::CallerID* sender);
  // The waveform overview's colour at a time of the song, at full saturation and value; before
  // the overview exists a random hue, drawn afresh on each call.
  Color GetColourAtPosition(double seconds) const;

  // The tempo-map text: the empty text for none; otherwise the base64 of the map's blob.
  static std::string SerializeTempoMap(const musical_theory::TempoMap* map);
  // None for "", "undefined" and any text that does not decode to a map.
  static std::unique_ptr<musical_theory::TempoMap> ParseTempoMap(const std::string& text);
  // A map the beatgrid editor can hold, from the markers at and after the downbeat; the empty
  // text when none can be made.
  static std::string ConvertTempoMapForEditing(const std::string& text, unsigned downbeat_index);

  data::DataValue<std::string>& name;
  data::DataValue<std::string>& artist;
  data::DataValue<std::string>& file;
  data::DataValue<ContentStatusEnum>& contentStatus;
  data::DataValue<double>& originalBpm;
  data::DataValue<double>& bpm;
  data::DataValue<double>& length;
  data::DataValue<double>& playheadPosition;
  data::DataValue<bool>& isScrubbing;
  data::DataValue<double>& playbackSpeed;
  data::DataValue<int>& keySemitoneOffset;
  data::DataValue<double>& keyCentOffset;
  data::DataValue<bool>& syncToHost;
  data::DataValue<double>& bpmMultiplier;
  data::DataValue<musical_theory::Key>& key;
  data::DataValue<double>& analysisProgress;
  data::DataValue<std::pair<unsigned, bool>>& lastMidiNote;
  data::DataValue<double>& glideDuration;
  data::DataValue<audio::GlideMode>& glideMode;
  data::DataValue<std::string>& tempoMap;
  data::DataValue<std::string>& editModeTempoMap;
  data::DataValue<std::string>& tappingTempoMap;
  data::DataValue<double>& editModeOriginalBpm;
  data::DataValue<bool>& beatgridEditModeOn;
  data::DataValue<unsigned>& downbeatIndex;
  data::DataValue<std::vector<Region>>& sampleRegions;
  data::DataValue<audio::PitchShiftingMethod>& pitchShiftingMethod;
  data::DataValue<bool>& isLoadingNewFile;
  data::DataValue<double>& viewPosition;
  data::DataValue<double>& viewDetail;
  data::DataValue<bool>& editMode;
  data::DataValue<bool>& keyAdjustSetToCents;

  data::CallbackHandleList<> BpmConstraintChangedCallbacks;
  data::CallbackHandleList<> BeatgridEditStartedCallbacks;
  data::CallbackHandleList<> BeatgridEditSavedCallbacks;
  data::CallbackHandleList<> StopAnalysisCallbacks;

  // The decoded audio, set by the shell once decoding has finished; not owned.
  audio::AudioCache* audioCache = nullptr;

 private:
  data::CommandResponse OnSetSlice(const data::DataCommand& command, const data::CallerID& caller);
  data::CommandResponse OnStopAnalysis(const data::DataCommand& command,
                                       const data::CallerID& caller);
  data::CommandResponse OnStartBeatgridEdit(const data::DataCommand& command,
                                            const data::CallerID& caller);
  data::CommandResponse OnSaveBeatgridEdit(const data::DataCommand& command,
                                           const data::CallerID& caller);
  data::CommandResponse OnCancelBeatgridEdit(const data::DataCommand& command,
                                             const data::CallerID& caller);
  data::CommandResponse OnStartTapTempo(const data::DataCommand& command,
                                        const data::CallerID& caller);
  data::CommandResponse OnEndTapTempo(const data::DataCommand& command,
                                      const data::CallerID& caller);
  data::CommandResponse OnEnableWarpline(const data::DataCommand& command,
                                         const data::CallerID& caller);
  void RegisterCommands();
  void SendAnalyticsEvent(const char* action, const char* label) const;
};

}  // namespace corvane::quillfin::model
