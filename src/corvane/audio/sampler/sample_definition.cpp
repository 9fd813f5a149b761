/*
 * Builds the table of standard parameters and the flat list that samples index by id. The
 * constructor fills an ordered map, then copies it into the list; a derived definition appends to
 * the list alone, so its additions never show in the map. One shared instance serves every caller.
 */
#include "corvane/audio/sampler/sample_definition.h"

#include <cassert>

namespace corvane::audio {

StandardSampleDefinition::StandardSampleDefinition() {
  using Kind = ParameterKind;
  standard_ = {
      {MINIMUM_ATTACK, {"MinimumAttack", 0.0, Kind::SAMPLE_ONLY}},
      {MINIMUM_RELEASE, {"MinimumRelease", 0.0, Kind::SAMPLE_ONLY}},
      {START_POSITION, {"StartPosition", 0.0, Kind::SAMPLE_ONLY}},
      {END_POSITION, {"EndPosition", 0.0, Kind::SAMPLE_ONLY}},
      {SEEK_POSITION, {"SeekPosition", 0.0, Kind::VOICE_ONLY}},
      {PITCH_SEMITONE_OFFSET, {"PitchSemitoneOffset", 0.0, Kind::SAMPLE_AND_VOICE}},
      {PLAYBACK_SPEED, {"PlaybackSpeed", 1.0, Kind::SAMPLE_AND_VOICE}},
      {PITCH_SHIFTING_METHOD, {"PitchShiftingMethod", 0.0, Kind::SAMPLE_AND_VOICE}},
      {LOOP_START_POSITION, {"LoopStartPosition", -1.0, Kind::SAMPLE_AND_VOICE}},
      {LOOP_END_POSITION, {"LoopEndPosition", -1.0, Kind::SAMPLE_AND_VOICE}},
      {LOOP_CROSSFADE, {"LoopCrossfade", 0.0, Kind::SAMPLE_AND_VOICE}},
      {LOOP_CROSSFADE_TYPE, {"LoopCrossfadeType", 0.0, Kind::SAMPLE_AND_VOICE}},
      {ATTACK, {"Attack", 0.0, Kind::SAMPLE_ONLY}},
      {DECAY, {"Decay", 0.0, Kind::SAMPLE_ONLY}},
      {SUSTAIN, {"Sustain", 1.0, Kind::SAMPLE_ONLY}},
      {RELEASE, {"Release", 0.0, Kind::SAMPLE_ONLY}},
      {ADSR_ON, {"AdsrOn", 1.0, Kind::VOICE_ONLY}},
      {FADE_IN, {"FadeIn", 0.0, Kind::SAMPLE_ONLY}},
      {FADE_OUT, {"FadeOut", 0.0, Kind::SAMPLE_ONLY}},
      {GAIN, {"Gain", 1.0, Kind::SAMPLE_ONLY}},
      {REVERSE, {"Reverse", 0.0, Kind::SAMPLE_ONLY}},
      {IGNORE_NOTE_OFF, {"IgnoreNoteOff", 0.0, Kind::SAMPLE_ONLY}},
      {PLAYHEAD_POSITION, {"PlayheadPosition", 0.0, Kind::REPORTED}},
      {SAMPLE_ID, {"SampleId", -1.0, Kind::REPORTED}},
      {LAST_PLAYING_VOICE_ID, {"LastPlayingVoiceId", -1.0, Kind::REPORTED}},
  };
  parameters_.reserve(NUM_STANDARD_PARAMETERS);
  // Position equals id only because the ids run from 0 to 24 without a gap: were 4 left out, id 5
  // would land at position 4 and the later ones would shift too.
  for (const auto& [id, info] : standard_) parameters_.push_back(info);  // the map is in id order
}

void StandardSampleDefinition::AppendParameters(
    const std::map<std::uint32_t, ParameterInfo>& parameters) {
  for (const auto& [id, info] : parameters) {
    // The first id appended after the standard ones must be 25, the list's size by then, and the
    // next 26; a second call carries on from there.
    assert(id == parameters_.size());
    (void)id;
    parameters_.push_back(info);
  }
}

const StandardSampleDefinition& GetDefaultSampleDefinition() {
  // Local to the function, so a static initialiser elsewhere may call this first and still get a
  // finished object.
  static const StandardSampleDefinition definition;
  return definition;
}

namespace {
// Built when the library loads, not on the audio thread's first use.
[[maybe_unused]] const StandardSampleDefinition& defaultDefinition = GetDefaultSampleDefinition();
}  // namespace

}  // namespace corvane::audio
