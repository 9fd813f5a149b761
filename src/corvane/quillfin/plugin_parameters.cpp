/*
 * Builds the table of parameters the host sees and keeps the tempo bounds that one of them
 * displays. BuildPluginParameters looks up four model prototypes, turns their constraints and
 * defaults into ranges, and appends definitions through ListBuilder in an order that is itself
 * part of the result. ParameterListJson writes such a table out as text. SourceSongBpmFollower
 * works apart from the table: it updates a bounds object from the live song, and the BPM
 * converters read that same object through a shared pointer, so displayed tempos can change
 * without the table being rebuilt.
 */
#include "corvane/quillfin/plugin_parameters.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <utility>
#include <vector>

#include "corvane/model/application.h"
#include "corvane/model/auto_set_mode.h"
#include "corvane/model/project.h"
#include "corvane/model/slice.h"
#include "corvane/model/slice_palette.h"
#include "corvane/model/source_song.h"

namespace corvane::quillfin {
namespace {

// The choice texts every instance shares.
constexpr char kOn[] = "On";
constexpr char kOff[] = "Off";
constexpr char kMono[] = "Mono";
constexpr char kPoly[] = "Poly";
constexpr char kHold[] = "Hold";
constexpr char kTrigger[] = "Trigger";
constexpr char kSustain[] = "Sustain";

// The result is null both when the factory has no such prototype and when the prototype is of
// another type, so callers test it before use.
template <class T>
const T* Prototype(const data::DataGroupFactory& factory, const char* name) {
  return dynamic_cast<const T*>(factory.GetPrototype(name));
}

// A value's bounds, or the given ones when its prototype is missing.
template <class T>
ParameterRange RangeOf(const data::DataValue<T>* value, float start, float end, float interval) {
  // A value that exists but carries no constraint takes the fallback bounds too.
  if (value == nullptr || value->GetConstraint() == nullptr)
    return ParameterRange(start, end, interval);
  // The constraint supplies only the two bounds; the step is the caller's in both cases.
  return ParameterRange(static_cast<float>(value->GetConstraint()->GetMinimum()),
                        static_cast<float>(value->GetConstraint()->GetMaximum()), interval);
}

// The given curve counts only in the fallback. A constraint found on the prototype is returned as
// a copy with its own curve.
data::DataConstraint<double> ConstraintOf(const data::DataValue<double>* value, double minimum,
                                          double maximum, data::NormalisationCurve curve) {
  if (value == nullptr || value->GetConstraint() == nullptr)
    return data::DataConstraint<double>(minimum, maximum, curve);
  return *value->GetConstraint();
}

// A range whose 0..1 position goes through the model constraint's curve.
ParameterRange CurvedRange(const data::DataConstraint<double>& constraint) {
  // Both lambdas hold their own copy of the constraint, so the range stays usable after the
  // argument is gone. They ignore the start and end passed to them because the constraint already
  // knows its bounds.
  return ParameterRange::WithConversions(
      static_cast<float>(constraint.GetMinimum()), static_cast<float>(constraint.GetMaximum()),
      [constraint](float, float, float position) {
        return static_cast<float>(constraint.Denormalise(position));
      },
      [constraint](float, float, float value) {
        return static_cast<float>(constraint.Normalise(value));
      });
}

// The cast to float lets one helper serve numbers and switches alike: a bool default becomes 0 or
// 1.
template <class T>
float DefaultOf(const data::DataValue<T>* value, float fallback) {
  return value != nullptr ? static_cast<float>(value->GetDefault()) : fallback;
}

// Appends to a list it does not own, so the list must outlive it. The order of the calls becomes
// the order of the parameters.
class ListBuilder {
 public:
  explicit ListBuilder(PluginParameterDefinitions& list) : list_(list) {}

  void Add(std::string id, std::string name, std::string label, ParameterRange range,
           float defaultValue, ValueToText valueToText, TextToValue textToValue) {
    PluginParameterDefinition definition;
    definition.id = std::move(id);
    definition.name = std::move(name);
    definition.label = std::move(label);
    definition.range = std::move(range);
    definition.defaultValue = defaultValue;
    definition.valueToText = std::move(valueToText);
    definition.textToValue = std::move(textToValue);
    list_.push_back(std::move(definition));
  }
  void AddBlank(const char* id, const char* name, float interval) {
    Add(id, name, "", ParameterRange(0, 1, interval), 0, BlankText(), BlankValue());
  }
  // The parser is given the on text alone and so cannot tell the off text from an unknown one. The
  // aboveHalf flag reaches only the display side.
  void AddChoice(std::string id, std::string name, float defaultValue, const char* on,
                 const char* off, bool aboveHalf = false) {
    Add(std::move(id), std::move(name), "", ParameterRange(0, 1, 1), defaultValue,
        ChoiceText(on, off, aboveHalf), ChoiceValue(on));
  }

 private:
  PluginParameterDefinitions& list_;
};

}  // namespace

// Positions follow from the order of the calls below: 13 leading entries take 0 to 12, the first
// pad loop adds 32 * 3 = 96 (13 to 108), the second 32 * 4 = 128 (109 to 236), and the last five
// end at 241. Inserting or moving an entry shifts all that follow it, and stored automation would
// then address the wrong parameters.
PluginParameterDefinitions BuildPluginParameters(
    const data::DataGroupFactory& factory, std::shared_ptr<const SourceSongBpmBounds> bpmBounds) {
  const auto* project = Prototype<model::Project>(factory, "project");
  const auto* song = Prototype<model::SourceSong>(factory, "sourceSong");
  const auto* palette = Prototype<model::SlicePalette>(factory, "slicePalette");
  const auto* slice = Prototype<model::Slice>(factory, "slice");

  std::vector<std::string> modeNames;
  if (palette != nullptr) {
    for (const model::AutoSetMode mode : palette->availableAutoSetModes.GetDefault())
      modeNames.push_back(model::AutoSetModeToDisplayName(mode));
  }
  // The empty test comes first because size() is unsigned and 0 - 1 would wrap to a huge number.
  // Five names give a last position of 4; none give a range of 0 to 0.
  const float lastMode = modeNames.empty() ? 0.0f : static_cast<float>(modeNames.size() - 1);
  // The published default is the palette default's code taken as a position: hosts and their
  // stored automation know the mode parameter's default as 2 ("Slicer").
  const float modeDefault =
      palette != nullptr ? static_cast<float>(palette->autoSetModeState.GetDefault()) : 0.0f;

  // The parent is tested before a member's address is taken, since forming that address from a
  // null parent is undefined. The null then passes on to the helpers, which pick their fallbacks.
  const auto* songKey = (song != nullptr ? &song->keySemitoneOffset : nullptr);
  const auto* songCents = (song != nullptr ? &song->keyCentOffset : nullptr);
  const auto* glide = (song != nullptr ? &song->glideDuration : nullptr);
  const auto* sliceKey = (slice != nullptr ? &slice->keySemitoneOffset : nullptr);
  const auto* sliceSpeed = (slice != nullptr ? &slice->playbackSpeed : nullptr);
  const auto* sliceLevel = (slice != nullptr ? &slice->level : nullptr);
  const data::DataConstraint<double> filter =
      ConstraintOf((slice != nullptr ? &slice->filterFrequency : nullptr), 80.0, 17000.0,
                   data::NormalisationCurve::LOGARITHMIC);
  const data::DataConstraint<double> attack = ConstraintOf(
      (slice != nullptr ? &slice->attack : nullptr), 0.0, 10.0, data::NormalisationCurve::CUBIC);
  const data::DataConstraint<double> release = ConstraintOf(
      (slice != nullptr ? &slice->release : nullptr), 0.0, 10.0, data::NormalisationCurve::CUBIC);
  const data::DataConstraint<double> glideCurve =
      ConstraintOf(glide, 0.0, 5.0, data::NormalisationCurve::CUBIC);
  // Serves only to place the default tempo; the BPM converters work from bpmBounds instead.
  const data::DataConstraint<double> fixedBpm(SourceSongBpmBounds::kFixedMinimum,
                                              SourceSongBpmBounds::kFixedMaximum);

  PluginParameterDefinitions list;
  // Must match the number of entries added below, so a change to the table means changing the
  // constant as well.
  list.reserve(kPluginParameterCount);
  ListBuilder add(list);
  namespace id = parameter_id;

  add.AddBlank(id::kPlaySourceSong, "Source Song Play", 1);
  add.AddChoice(id::kPlayMode, "Play Mode",
                DefaultOf((palette != nullptr ? &palette->momentary : nullptr), 1), kHold, kTrigger,
                true);
  add.Add(id::kSourceSongKeySemitoneOffset, "Source Song Key Semitone Offset", "st",
          RangeOf(songKey, -24, 24, 1), DefaultOf(songKey, 0), IntegerText(), NumberValue());
  // The parameter itself is a plain 0 to 1 position. Its default is where 120 lies within the
  // fixed bounds, and it stays there when the live bounds move, so the same position can then read
  // as a different tempo.
  add.Add(id::kSourceSongBpm, "Source Song BPM", "bpm", ParameterRange(0, 1),
          static_cast<float>(fixedBpm.Normalise(120.0)), BpmText(bpmBounds), BpmValue(bpmBounds));
  add.AddChoice(id::kSourceSongSyncToHost, "Source Song Sync To Host",
                DefaultOf((song != nullptr ? &song->syncToHost : nullptr), 1), kOn, kOff);
  add.Add(id::kSourceSongSeek, "Seek", "%", ParameterRange(0, 100), 0, TwoDecimalsText(),
          NumberValue());
  add.AddBlank(id::kDelete, "Delete", 0);
  add.AddBlank(id::kSlicerLeft, "Slicer Left", 0);
  add.AddBlank(id::kSlicerRight, "Slicer Right", 0);
  add.AddBlank(id::kSlicerSizeDown, "Slicer Down", 0);
  add.AddBlank(id::kSlicerSizeUp, "Slicer Up", 0);
  add.AddBlank(id::kAutoSet, "Auto Set", 1);
  // The range and both converters come from the same name list, which keeps the highest position
  // on the last name.
  add.Add(id::kAutoSetMode, "Auto Set Mode", "", ParameterRange(0, lastMode, 1), modeDefault,
          AutoSetModeText(modeNames), AutoSetModeValue(modeNames));

  // Pad p takes positions 13 + 3p to 15 + 3p: pad 0 has 13 to 15, pad 31 has 106 to 108.
  for (int pad = 0; pad < 32; ++pad) {
    add.Add(MakePadKeyShiftParameterId(pad), MakePadParameterName("Key Shift", pad), "st",
            RangeOf(sliceKey, -24, 24, 1), DefaultOf(sliceKey, 0), IntegerText(), NumberValue());
    add.Add(MakePadStretchParameterId(pad), MakePadParameterName("Stretch", pad), "%",
            RangeOf(sliceSpeed, 0.25f, 4, 0), DefaultOf(sliceSpeed, 1), PercentOffsetText(),
            PercentOffsetValue());
    // Unlike attack and release, the range here is a bare position and the curve lives in the
    // converters alone. The default is therefore a position too, and is not read from the slice.
    add.Add(MakePadFilterParameterId(pad), MakePadParameterName("Filter", pad), "Hz",
            ParameterRange(0, 1), 0.5f, ModelCurveText(filter), ModelCurveValue(filter));
  }
  // A loop of its own, because these entries follow the first three of all 32 pads. Pad p starts
  // at 109 + 4p; merging the loops would renumber nearly the whole table.
  for (int pad = 0; pad < 32; ++pad) {
    // The empty braces leave the text parser unset, as they do for attack, release and glide
    // duration, so users of a definition must allow for that.
    add.Add(MakePadLevelParameterId(pad), MakePadParameterName("Level", pad), "dB",
            RangeOf(sliceLevel, -12, 12, 0), DefaultOf(sliceLevel, 0), TwoDecimalsText(), {});
    // The curve is inside the range, so the default is given in the model's units and not as a
    // position.
    add.Add(MakePadAttackParameterId(pad), MakePadParameterName("Attack", pad), "",
            CurvedRange(attack), DefaultOf((slice != nullptr ? &slice->attack : nullptr), 0),
            TimeText(false), {});
    add.Add(MakePadReleaseParameterId(pad), MakePadParameterName("Release", pad), "",
            CurvedRange(release), DefaultOf((slice != nullptr ? &slice->release : nullptr), 0),
            TimeText(true), {});
    add.AddChoice(MakePadReverseParameterId(pad), MakePadParameterName("Reverse", pad),
                  DefaultOf((slice != nullptr ? &slice->reverse : nullptr), 0), kOn, kOff);
  }

  add.AddChoice(id::kVoiceMode, "Voice Mode",
                DefaultOf((palette != nullptr ? &palette->polyphonicMode : nullptr), 0), kPoly,
                kMono);
  // Neither converter is set here, so the definition brings no text handling of its own.
  add.Add(id::kSourceSongDetune, "Source Song Detune", "ct", RangeOf(songCents, -50, 50, 1),
          DefaultOf(songCents, 0), {}, {});
  add.Add(id::kGlideDuration, "Glide Duration", "", CurvedRange(glideCurve), DefaultOf(glide, 0),
          TimeText(true), {});
  add.AddChoice(id::kGlideMode, "Glide Mode",
                song != nullptr ? static_cast<float>(song->glideMode.GetDefault()) : 0, kSustain,
                kTrigger);
  add.AddChoice(id::kVelocitySensitive, "Velocity",
                DefaultOf((project != nullptr ? &project->velocitySensitive : nullptr), 0), kOn,
                kOff);
  return list;
}

SourceSongBpmFollower::SourceSongBpmFollower(model::Application& application,
                                             std::shared_ptr<SourceSongBpmBounds> bounds)
    : bounds_(std::move(bounds)) {
  // The connections are nested: when a project arrives, its songs are connected in turn, so a song
  // in a replacement project is followed as well. Losing either the song or the project clears the
  // bounds, which keeps those of a departed song from lingering.
  ConnectChildGroups<model::Project>(
      application,
      [this](model::Project& project) {
        ConnectChildGroups<model::SourceSong>(
            project,
            [this](model::SourceSong& song) {
              // Set once right away, because the callback below reports only later changes.
              bounds_->Set(song.bpm.GetConstraint());
              // The callback refers to the song directly and must not run after the song is gone;
              // its handle is kept under that song.
              KeepHandle(&song,
                         song.BpmConstraintChangedCallbacks.Add(
                             *this, [this, &song] { bounds_->Set(song.bpm.GetConstraint()); },
                             &GetCallerID()));
            },
            [this](model::SourceSong&) { bounds_->Set(nullptr); });
      },
      [this](model::Project&) { bounds_->Set(nullptr); });
}

// Values appear in range units, so BPM and Filter show 0 to 1 while Attack shows its model bounds;
// curves are not written. An empty table gives an empty array.
std::string ParameterListJson(const PluginParameterDefinitions& definitions) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartArray();
  for (const PluginParameterDefinition& definition : definitions) {
    writer.StartObject();
    writer.Key("id");
    writer.String(definition.id.c_str(), static_cast<rapidjson::SizeType>(definition.id.size()));
    writer.Key("min");
    // Bounds, step and default must be finite, since by default the writer refuses NaN and
    // infinity. Floats are widened to double, so 0.25 prints exactly but a step of 0.1 would show
    // extra digits.
    writer.Double(definition.range.start);
    writer.Key("max");
    writer.Double(definition.range.end);
    writer.Key("step");
    writer.Double(definition.range.interval);
    writer.Key("default");
    writer.Double(definition.defaultValue);
    writer.EndObject();
  }
  writer.EndArray();
  // The text is copied into the returned string before the buffer goes away.
  return buffer.GetString();
}

}  // namespace corvane::quillfin
