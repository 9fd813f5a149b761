/*
 * Builds a project limited to what document version k can hold, and turns the stored text of such
 * a project into the text of version k. FillProjectOfVersion and Downgrade have to be given the
 * same k, because the first picks its values by the fields the second will remove. Downgrade
 * parses the text, undoes one version per loop pass from 32 down to k + 1, and then writes the
 * version number. Later passes work on the forms that earlier passes left behind, so their order
 * matters. ExactBeats feeds both the tempo map and the older beat array, which keeps the two in
 * agreement.
 */
#pragma once
// Test-only: older stored projects made from a current one. The downgrader undoes the stored
// document's changes from 31 → 32 back to k → k + 1, written from the table of document versions
// and never from the product's steps; the project it starts from holds only what version k could
// carry.

#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "corvane/analysis/beatgrid/beatgrid_analysis.h"
#include "corvane/data/json_parsing.h"
#include "corvane/data/value_text.h"
#include "corvane/model/instance_model.h"
#include "corvane/model/metronome.h"
#include "corvane/model/project.h"
#include "corvane/model/slice.h"
#include "corvane/model/slice_pad.h"
#include "corvane/model/slice_palette.h"
#include "corvane/model/source_song.h"

namespace corvane::quillfin::model::test {

// Beats whose times and intervals are exact in binary.
inline std::vector<double> ExactBeats() {
  // The intervals are 0.5 s, then four of 0.625 s from 2.0 to 4.5, then 0.5 s again, so the tempo
  // goes from 120 to 96 BPM and back. All times are multiples of 1/8.
  return {0.0, 0.5, 1.0, 1.5, 2.0, 2.625, 3.25, 3.875, 4.5, 5.0, 5.5};
}
// An index into ExactBeats, here the beat at 0.5 s. It has to stay below the number of beats.
inline constexpr std::int32_t kDownbeat = 1;
inline constexpr double kOriginalBpm = 120.0;

// The text comes from the same beats that Downgrade writes as BeatGrid, so a change to ExactBeats
// reaches both forms.
inline std::string ExactTempoMapText() {
  analysis::BeatgridResult record;
  record.beats = ExactBeats();
  record.first = kDownbeat;
  record.bpm = kOriginalBpm;
  const musical_theory::TempoMap map = analysis::BeatgridAnalysis::BeatsToTempoMap(record);
  return SourceSong::SerializeTempoMap(&map);
}

// A current project holding only what version k could carry.
inline void FillProjectOfVersion(Project& project, int k) {
  auto song = std::make_unique<SourceSong>();
  song->name.Set("Song of version " + std::to_string(k));
  song->artist.Set("Ana");
  song->file.Set("C:\\Music\\old.wav");
  song->originalBpm.Set(kOriginalBpm);
  song->bpm.Set(118.5);
  song->length.Set(60.0);
  song->playheadPosition.Set(1.5);
  song->playbackSpeed.Set(1.25);
  song->keySemitoneOffset.Set(2);
  song->keyCentOffset.Set(5.5);
  song->syncToHost.Set(false);
  // The conditions on k in this function mirror the cases of Downgrade. For k = 18, case 19 drops
  // BpmMultiplier, so a value of 2.0 would be lost from the text.
  song->bpmMultiplier.Set(k <= 18 ? 1.0 : 2.0);
  song->key.Set(musical_theory::Key::C_MINOR);
  song->analysisProgress.Set(1.0);
  song->glideDuration.Set(k <= 26 ? 0.0 : 0.25);
  song->glideMode.Set(k <= 26 ? audio::GlideMode::TRIGGER : audio::GlideMode::SUSTAIN);
  song->tempoMap.Set(ExactTempoMapText());
  song->downbeatIndex.Set(kDownbeat);
  // Up to version 28 the regions stay unset, and case 29 of Downgrade writes the same four numbers
  // as two text fields instead.
  if (k > 28) song->sampleRegions.Set({{0.5, 1.5}, {2.0, 2.75}});
  song->pitchShiftingMethod.Set(k <= 30
                                    ? audio::PitchShiftingMethod::VORN
                                    : audio::PitchShiftingMethod::RESAMPLER_WITH_KEY_PRECENDENCE);
  song->viewPosition.Set(3.0);
  // For k up to 23, case 24 turns the detail into a period: 684 / 57 is exactly 12.
  song->viewDetail.Set(k <= 23 ? 57.0 : 114.0);
  auto metronome = std::make_unique<Metronome>();
  metronome->enabled.Set(k > 29);
  song->AddChildGroup(std::move(metronome));
  auto palette = std::make_unique<SlicePalette>();
  palette->momentary.Set(false);
  palette->polyphonicMode.Set(k > 19);
  palette->autoSetModeState.Set(AutoSetMode::SLICER);
  palette->slicerSliceLength.Set(data::BeatFraction::FOUR_BEATS);
  palette->currentSlicerSlicePositions.Set({1.0, 2.5});
  palette->keyboardModeIndex.Set(k <= 17 ? -1 : 3);
  palette->selectedParameterTab.Set(k <= 22 ? 0u : 1u);
  // Case 26 cuts the pads down to 16, so for k up to 25 the pads from 16 on stay empty and no
  // slice is lost. The loop still creates all kPadCount pads.
  const unsigned used = k <= 25 ? 16 : 32;
  for (unsigned i = 0; i < SlicePalette::kPadCount; ++i) {
    auto pad = std::make_unique<SlicePad>();
    if (i < used) {
      pad->favourite.Set(i % 4 == 1);
      // Pads 2, 5, 8 and so on get no slice, so empty pads also occur among the used ones.
      if (i % 3 != 2) {
        auto slice = std::make_unique<Slice>();
        // Only pad 3 is reversed, and only from version 16 on, since case 16 drops the flag. Its
        // start is then 7.125 and its end 6.0; for older versions the two are the other way round.
        const bool reversed = k >= 16 && i == 3;
        slice->startPosition.Set(reversed ? i * 2.0 + 1.125 : i * 2.0);
        slice->endPosition.Set(reversed ? i * 2.0 : i * 2.0 + 1.125);
        slice->reverse.Set(reversed);
        slice->color.Set(Color(static_cast<std::uint8_t>(i * 7), 200, 17));
        // The 2.0 makes this a floating-point subtraction with results from -2 to 2. As i is
        // unsigned, an integer 2 would wrap around for remainders 0 and 1.
        slice->keySemitoneOffset.Set(i % 5 - 2.0);
        slice->level.Set(-1.5);
        slice->outputChannel.Set(k <= 22 ? 0u : i % 16);
        // The pad takes ownership, so the slice has to be filled in before this line.
        pad->AddChildGroup(std::move(slice));
      }
    }
    palette->AddChildGroup(std::move(pad));
  }
  song->AddChildGroup(std::move(palette));
  project.vaporwaveWaveformsActive.Set(k > 20);
  project.velocitySensitive.Set(k > 24);
  project.quantize.Set(false);
  project.AddChildGroup(std::move(song));
}

namespace downgrade {

using Value = rapidjson::Value;
using Allocator = rapidjson::Document::AllocatorType;

inline Value& At(Value& object, const char* name) { return object[name]; }
// Removing a name that is not there does nothing.
inline void Drop(Value& object, const char* name) { object.RemoveMember(name); }
// Replaces or adds a member. AddMember does not look for an existing name, so without the removal
// the object could hold the name twice. The name is copied into the document's allocator.
inline void Put(Value& object, const char* name, Value value, Allocator& allocator) {
  object.RemoveMember(name);
  object.AddMember(Value(name, allocator), value, allocator);
}
// Copies the characters into the document's allocator, so the result may outlive a temporary
// string.
inline Value Text(const std::string& text, Allocator& allocator) {
  return Value(text.c_str(), allocator);
}
// Calls the function for the slice of each pad and skips pads that have none.
template <class Function>
void EachSlice(Value& palette, Function function) {
  for (Value& pad : palette["slicePad"].GetArray()) {
    if (pad.HasMember("slice")) function(pad["slice"]);
  }
}

}  // namespace downgrade

// The stored text of version k for a current stored text (of a project with a song).
inline std::string Downgrade(const std::string& current, int k) {
  using namespace downgrade;
  rapidjson::Document document;
  data::JsonParseFailure failure;
  // Text that cannot be parsed gives an empty result.
  if (!data::ParseJson(current, document, failure)) return "";
  Allocator& a = document.GetAllocator();
  // Looked up afresh at every use: a removal moves the object's last member into its place.
  const auto p = [&]() -> Value& { return document["project"]; };
  const auto s = [&]() -> Value& { return p()["sourceSong"]; };
  const auto l = [&]() -> Value& { return s()["slicePalette"]; };
  // Here "to" is the version whose change is undone. For k = 30 the passes are 32 and 31; for k =
  // 32 there are none and only the version number is written.
  for (int to = 32; to > k; --to) {
    switch (to) {
      case 32:
        Drop(p(), "Quantize");
        break;
      case 31:
        Drop(s(), "PitchShiftingMethod");
        break;
      case 30:
        Drop(s(), "metronome");
        break;
      case 29:
        Drop(s(), "SampleRegions");
        Put(s(), "CleanSampleData", Text("0.5|1.5", a), a);
        Put(s(), "SampleFinderResult", Text("2.0|2.75", a), a);
        break;
      case 28: {
        Drop(s(), "TempoMap");
        Value beats(rapidjson::kArrayType);
        for (double beat : ExactBeats()) beats.PushBack(Value(beat), a);
        Put(s(), "BeatGrid", std::move(beats), a);
        break;
      }
      case 27:
        Drop(s(), "GlideDuration");
        Drop(s(), "GlideMode");
        break;
      case 26: {
        // This reference stays valid because the pass changes the array and its pads, not the
        // members of the palette that holds it.
        Value& pads = l()["slicePad"];
        while (pads.Size() > 16) pads.PopBack();
        for (Value& pad : pads.GetArray()) Put(pad, "Momentary", Value(true), a);
        break;
      }
      case 25:
        Drop(p(), "VelocitySensitive");
        break;
      case 24: {
        // The number is read before its member is dropped.
        const double detail = s()["ViewDetail"].GetDouble();
        Drop(s(), "ViewDetail");
        Put(s(), "ViewPeriod", Value(684.0 / detail), a);
        break;
      }
      case 23:
        EachSlice(l(), [](Value& slice) { Drop(slice, "OutputChannel"); });
        Drop(l(), "SelectedParameterTab");
        break;
      // Turns typed values back into their older forms. BeatGrid, CleanSampleData and
      // SampleFinderResult exist only because passes 28 and 29 have already run.
      case 22: {
        const auto to_int = [&](Value& object, const char* name) {
          // The old text is read while the argument is built, before Put removes the member.
          // std::stoi throws if the text does not start with a number.
          Put(object, name, Value(std::stoi(object[name].GetString())), a);
        };
        const auto to_text = [&](Value& object, const char* name) {
          std::string text;
          for (const Value& number : object[name].GetArray()) {
            // Each number is followed by a comma, including the last one, and an empty array gives
            // an empty text.
            text += data::ValueToText(number.GetDouble()) + ",";
          }
          Put(object, name, Text(text, a), a);
        };
        to_int(s(), "Key");
        to_int(l(), "AutoSetModeState");
        to_int(l(), "SlicerSliceLength");
        to_text(l(), "CurrentSlicerSlicePositions");
        to_text(s(), "BeatGrid");
        for (const char* name : {"CleanSampleData", "SampleFinderResult"}) {
          // The same trailing comma is added here, so "0.5|1.5" becomes "0.5|1.5,".
          Put(s(), name, Text(std::string(s()[name].GetString()) + ",", a), a);
        }
        EachSlice(l(), [&](Value& slice) {
          // Drops the first character of the colour text and keeps the rest.
          Put(slice, "Color", Text(std::string(slice["Color"].GetString()).substr(1), a), a);
        });
        break;
      }
      case 21:
        Drop(p(), "VaporwaveWaveformsActive");
        break;
      case 20:
        Drop(l(), "PolyphonicMode");
        break;
      case 19:
        Drop(s(), "BpmMultiplier");
        break;
      case 18:
        Drop(l(), "KeyboardModeIndex");
        break;
      case 17:
        // Position and length carry no direction. At k = 16, pad 3 with start 7.125 and end 6.0
        // becomes position 6.0 and length 1.125, and its Reverse flag still tells the direction.
        EachSlice(l(), [&](Value& slice) {
          const double start = slice["StartPosition"].GetDouble();
          const double end = slice["EndPosition"].GetDouble();
          Drop(slice, "StartPosition");
          Drop(slice, "EndPosition");
          Put(slice, "SourcePosition", Value(std::min(start, end)), a);
          Put(slice, "Length", Value(std::max(start, end) - std::min(start, end)), a);
        });
        break;
      case 16:
        EachSlice(l(), [](Value& slice) { Drop(slice, "Reverse"); });
        break;
      case 15:
        // Undoing a removal means adding the field again, with a fixed value; the next case does
        // the same.
        Put(l(), "ActiveSlicePadIndex", Value(3), a);
        break;
      case 14:
        Put(s(), "IsScrubbing", Value(false), a);
        break;
      // Versions below 14 have no case, so the text for k = 5 differs from that for k = 13 only in
      // its version number.
      default:
        break;
    }
  }
  Put(p(), "Version", Value(k), a);
  return data::WriteJson(document);
}

}  // namespace corvane::quillfin::model::test
