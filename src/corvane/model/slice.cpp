/*
 * Sets up the slice a pad plays: every value gets its default in the initialiser list and is bound
 * to a reference member, then the playing parameters get their ranges. Start, end and colour get
 * no range here, and nothing ties start to end, so a reversed slice can hold them the other way
 * round. Clone makes a second slice through the factory.
 */
#include "corvane/model/slice.h"

#include <utility>

#include "corvane/model/value_constraints.h"

namespace corvane::quillfin::model {

using data::NormalisationCurve;

Color Slice::DefaultColor() { return Color(0xff, 0xa5, 0x00); }

Slice::Slice()
    : DataGroup("slice",
                "This data group contains the information of a slice which appears associated "
                "with a pad in the palette",
                ALLOW_NO_CHILDREN),
      startPosition(*CreateDataValue<double>("StartPosition", 0.0,
                                             "The start position of the slice in seconds")),
      endPosition(
          *CreateDataValue<double>("EndPosition", 0.0, "The end position of the slice in seconds")),
      color(
          *CreateDataValue<Color>("Color", DefaultColor(), "The colour of the slice", true, false)),
      keySemitoneOffset(*CreateDataValue<double>("KeySemitoneOffset", 0.0,
                                                 "The key semitone offset for the slice")),
      playbackSpeed(*CreateDataValue<double>(
          "PlaybackSpeed", 1.0,
          "The playback speed factor for the slice (1.0: normal speed, 0.5: half speed)")),
      level(*CreateDataValue<double>("Level", 0.0, "The level applied to the cue in decibels")),
      attack(*CreateDataValue<double>("Attack", 0.0, "The attack applied to the cue in seconds")),
      release(*CreateDataValue<double>(
          "Release", 0.0,
          "How quickly (in seconds) the volume fades down to 0 after a pad/key is released")),
      filterFrequency(*CreateDataValue<double>(
          "FilterFrequency", 1166.19,
          "The center frequency in Hz of the combo filter applied to the cue")),
      reverse(*CreateDataValue<bool>("Reverse", false,
                                     "Whether the cue should be played in reverse or not")),
      outputChannel(
          *CreateDataValue<unsigned>("OutputChannel", 0u, "Output channel for the slice")) {
  RefuseUndeclaredValues();
  // Pitch and speed both reach two octaves either way: 24 semitones are a factor of 2^(24/12) = 4,
  // and the speed runs from 1/4 to 4.
  Constrain(keySemitoneOffset, -24.0, 24.0, -24.0);
  Constrain(playbackSpeed, 0.25, 4.0, 0.25);
  Constrain(level, -12.0, 12.0, -12.0);
  Constrain(attack, 0.0, 10.0, 0.0, NormalisationCurve::CUBIC);
  Constrain(release, 0.0, 10.0, 0.0, NormalisationCurve::CUBIC);
  // The default of 1166.19 is the geometric mean of the limits, the square root of 80 * 17000, and
  // so the middle of the logarithmic range.
  Constrain(filterFrequency, 80.0, 17000.0, 80.0, NormalisationCurve::LOGARITHMIC);
  Constrain(outputChannel, 0u, 16u, 0u);
}

std::unique_ptr<Slice> Slice::Clone(data::DataGroupFactory& factory) const {
  std::unique_ptr<data::DataGroup> copy = CloneGroup(factory);
  // The type is checked before ownership is given up; a copy of another class is destroyed on
  // return.
  if (dynamic_cast<Slice*>(copy.get()) == nullptr) return nullptr;
  return std::unique_ptr<Slice>(static_cast<Slice*>(copy.release()));
}

}  // namespace corvane::quillfin::model
