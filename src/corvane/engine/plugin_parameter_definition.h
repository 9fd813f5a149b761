#pragma once
// What one host-automatable parameter is: its id, display name, unit label, range, default and
// the two text conversions the host uses to show a value and to read a typed one. The list of
// definitions is built once per instance and handed to the parameter adapter, which creates the
// host parameters from it in list order; the shell turns each range into the framework's own.

#include <functional>
#include <string>
#include <vector>

namespace corvane::quillfin {

// A parameter's range in its own units and its mapping to the host's 0..1 position, computed as
// the plug-in framework's normalisable range computes it: clamped to 0..1, the skew applied, or
// the range's own pair of conversion functions when it has them (which then ignore the skew).
struct ParameterRange {
  // (start, end, value) -> value; both or neither are set.
  using Conversion = std::function<float(float start, float end, float value)>;

  ParameterRange() = default;
  ParameterRange(float start, float end, float interval = 0.0f, float skew = 1.0f)
      : start(start), end(end), interval(interval), skew(skew) {}
  // A range whose position goes through the given functions.
  static ParameterRange WithConversions(float start, float end, Conversion fromNormalised,
                                        Conversion toNormalised);

  // A value in range units as a 0..1 position.
  float Normalise(float value) const;
  // A 0..1 position (clamped first) as a value in range units.
  float Denormalise(float position) const;
  // The value moved into the range and onto its interval's grid.
  float Snap(float value) const;
  // As the framework's parameters map them: a value snapped, then normalised, and a position
  // denormalised, then snapped.
  float PositionOf(float value) const { return Normalise(Snap(value)); }
  float ValueAt(float position) const { return Snap(Denormalise(position)); }

  float start = 0.0f;
  float end = 1.0f;
  float interval = 0.0f;  // 0: continuous
  float skew = 1.0f;
  Conversion fromNormalised;
  Conversion toNormalised;
};

struct PluginParameterDefinition {
  // 0 for a continuous parameter; 1 makes the host see a discrete on/off one.
  enum Kind : int { kContinuous = 0, kOnOff = 1 };

  std::string id;
  std::string name;
  std::string label;
  ParameterRange range;
  float defaultValue = 0.0f;
  // Empty functions leave the conversion to the framework's default.
  std::function<std::string(float)> valueToText;
  std::function<float(const std::string&)> textToValue;
  int kind = kContinuous;
};

using PluginParameterDefinitions = std::vector<PluginParameterDefinition>;

// The fixed parameter ids, process-wide constants in the host's order.
namespace parameter_id {
inline constexpr char kPlaySourceSong[] = "PLAY_SOURCE_SONG";
inline constexpr char kPlayMode[] = "PLAY_MODE";
inline constexpr char kSourceSongKeySemitoneOffset[] = "SOURCE_SONG_KEY_SEMITONE_OFFSET";
inline constexpr char kSourceSongBpm[] = "SOURCE_SONG_BPM";
inline constexpr char kSourceSongSyncToHost[] = "SOURCE_SONG_SYNC_TO_HOST";
inline constexpr char kSourceSongSeek[] = "SOURCE_SONG_SEEK";
inline constexpr char kDelete[] = "DELETE";
inline constexpr char kSlicerLeft[] = "SLICER_LEFT";
inline constexpr char kSlicerRight[] = "SLICER_RIGHT";
inline constexpr char kSlicerSizeDown[] = "SLICER_SIZE_DOWN";
inline constexpr char kSlicerSizeUp[] = "SLICER_SIZE_UP";
inline constexpr char kAutoSet[] = "AUTO_SET";
inline constexpr char kAutoSetMode[] = "AUTO_SET_MODE";
inline constexpr char kVoiceMode[] = "VOICE_MODE";
inline constexpr char kSourceSongDetune[] = "SOURCE_SONG_DETUNE";
inline constexpr char kGlideDuration[] = "GLIDE_DURATION";
inline constexpr char kGlideMode[] = "GLIDE_MODE";
inline constexpr char kVelocitySensitive[] = "VELOCITY_SENSITIVE";

// The suffixes of a pad's seven parameters.
inline constexpr char kKeyShiftSuffix[] = "KEY_SHIFT";
inline constexpr char kStretchSuffix[] = "STRETCH";
inline constexpr char kFilterSuffix[] = "FILTER";
inline constexpr char kLevelSuffix[] = "LEVEL";
inline constexpr char kAttackSuffix[] = "ATTACK";
inline constexpr char kReleaseSuffix[] = "RELEASE";
inline constexpr char kReverseSuffix[] = "REVERSE";
}  // namespace parameter_id

// "PAD_" + the pad index (from 0) + "_" + the suffix: PAD_0_FILTER, PAD_31_REVERSE.
std::string MakePadParameterId(const std::string& suffix, int padIndex);
std::string MakePadKeyShiftParameterId(int padIndex);
std::string MakePadStretchParameterId(int padIndex);
std::string MakePadFilterParameterId(int padIndex);
std::string MakePadLevelParameterId(int padIndex);
std::string MakePadAttackParameterId(int padIndex);
std::string MakePadReleaseParameterId(int padIndex);
std::string MakePadReverseParameterId(int padIndex);

// "Cue " + the pad number (from 1) + " " + the word: Cue 1 Filter, Cue 32 Release.
std::string MakePadParameterName(const std::string& word, int padIndex);

}  // namespace corvane::quillfin
