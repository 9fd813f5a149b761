/*
 * Converts stored projects of older layouts by registering one step for each version from 13 to
 * 31; step N edits the parsed JSON in place from layout N to N+1. The wrappers OnProject, OnSong
 * and OnPalette find the places a step works in and decide what a missing one means. Steps build
 * on earlier ones: 16 needs the "Reverse" that 15 adds, and 27 reads the array that 21 makes of
 * "BeatGrid". A step that returns false may already have changed part of the document.
 */
#include "corvane/model/project_migrations.h"

#include <rapidjson/document.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "corvane/analysis/beatgrid/beatgrid_analysis.h"
#include "corvane/data/value_text.h"
#include "corvane/model/project_schema.h"
#include "corvane/model/source_song.h"

namespace corvane::quillfin::model {
namespace {

using Document = rapidjson::Document;
using Value = rapidjson::Value;
using Allocator = Document::AllocatorType;

// The member of an object, or none; a value that is no object has no members.
Value* Member(Value* object, const char* name) {
  if (object == nullptr || !object->IsObject()) return nullptr;
  // The result points into the object's member storage. AddMember may reallocate that storage and
  // RemoveMember may move another member into the gap, so look a member up again after either.
  const auto found = object->FindMember(name);
  return found == object->MemberEnd() ? nullptr : &found->value;
}

// The member when it is an object; one of another kind counts as missing.
Value* Group(Value* object, const char* name) {
  Value* member = Member(object, name);
  return member != nullptr && member->IsObject() ? member : nullptr;
}

// A missing member is no error here; a step that must have it tests for it first.
void Remove(Value& object, const char* name) {
  if (object.IsObject()) object.RemoveMember(name);
}

// AddMember does not look for an existing member of that name, so Replace is the call for a name
// that may be present. The name is copied into the document's allocator and the value is moved in.
void Add(Value& object, const char* name, Value value, Allocator& allocator) {
  object.AddMember(Value(name, allocator), value, allocator);
}

// The new value is an argument, so it is complete before the old member goes. Callers can
// therefore build it from the old member's text.
void Replace(Value& object, const char* name, Value value, Allocator& allocator) {
  Remove(object, name);
  Add(object, name, std::move(value), allocator);
}

// Copies the characters into the document's allocator, so the result outlives the string. Passing
// the length keeps embedded zero characters.
Value Text(const std::string& text, Allocator& allocator) {
  return Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// The places the steps work in: P, S (none when the project has no song) and L.
struct Places {
  Value* project = nullptr;
  Value* song = nullptr;
  Value* palette = nullptr;
};

bool Find(Document& document, Places& places) {
  places.project = Group(&document, "project");
  if (places.project == nullptr) return false;
  // Group and Member pass a null object through, so without a song the palette also comes out as
  // null.
  places.song = Group(places.project, "sourceSong");
  places.palette = Group(places.song, "slicePalette");
  return true;
}

// The pads' array, or none.
Value* Pads(const Places& places) {
  Value* pads = Member(places.palette, "slicePad");
  return pads != nullptr && pads->IsArray() ? pads : nullptr;
}

// Calls the function for every pad's slice that is an object, in array order.
void ForEachSlice(Value& pads, const std::function<void(Value&)>& function) {
  // The callback may add and remove members of the slice, because that does not move the pads
  // being walked. A pad without a slice, such as those Step25To26 appends, is passed over.
  for (Value& pad : pads.GetArray()) {
    if (Value* slice = Group(&pad, "slice")) function(*slice);
  }
}

// A step working in P only.
using ProjectStep = std::function<void(Value& project, Allocator& allocator)>;
ProjectSchema::Step OnProject(ProjectStep step) {
  // The places are looked up afresh on each run, as pointers from before another step could be
  // stale. The step is captured by copy, so the returned function does not depend on this call's
  // argument.
  return [step](Document& document) {
    Places places;
    if (!Find(document, places)) return false;
    step(*places.project, document.GetAllocator());
    return true;
  };
}

// A step working in S: without a song it succeeds unchanged.
using SongStep = std::function<bool(Value& song, Allocator& allocator)>;
ProjectSchema::Step OnSong(SongStep step) {
  return [step](Document& document) {
    Places places;
    if (!Find(document, places)) return false;
    if (places.song == nullptr) return true;
    return step(*places.song, document.GetAllocator());
  };
}

// A step that needs L: without a song it succeeds unchanged; without a palette it fails.
using PaletteStep = std::function<bool(const Places& places, Allocator& allocator)>;
ProjectSchema::Step OnPalette(PaletteStep step) {
  return [step](Document& document) {
    Places places;
    if (!Find(document, places)) return false;
    // The song is tested first: without one the palette is null as well, and the next line would
    // turn a project without a song into a failure.
    if (places.song == nullptr) return true;
    if (places.palette == nullptr) return false;
    return step(places, document.GetAllocator());
  };
}

// "0.5,1.0,,2," as numbers: empty pieces and pieces that are no finite number are skipped.
Value NumberList(const std::string& text, Allocator& allocator) {
  Value list(rapidjson::kArrayType);
  for (const std::string& piece : data::SplitList(text)) {
    double number = 0.0;
    // The example above gives 0.5, 1.0 and 2.0. Even "2" is stored as a double, which Step27To28
    // relies on when it tests the first beat with IsDouble.
    if (piece.empty() || !data::ValueFromText(piece, number) || !std::isfinite(number)) continue;
    list.PushBack(Value(number), allocator);
  }
  return list;
}

// Drops one trailing "," of a text member.
void DropTrailingComma(Value& song, const char* name, Allocator& allocator) {
  Value* member = Member(&song, name);
  if (member == nullptr || !member->IsString()) return;
  // Copied out because Replace removes the member that holds the characters. Only one comma goes:
  // "1,2,," becomes "1,2,".
  std::string text(member->GetString(), member->GetStringLength());
  if (!text.empty() && text.back() == ',') text.pop_back();
  Replace(song, name, Text(text, allocator), allocator);
}

void IntegerToText(Value& object, const char* name, Allocator& allocator) {
  Value* member = Member(&object, name);
  // The number 5 becomes the text "5"; a member that is already text, or missing, is left alone.
  if (member == nullptr || !member->IsInt()) return;
  Replace(object, name, Text(std::to_string(member->GetInt()), allocator), allocator);
}

// Replaces position and length by start and end. A slice at 2.0 with length 0.5 gets start 2.0 and
// end 2.5; a reversed one gets start 2.5 and end 2.0. One bad slice makes the step fail, but the
// walk goes on and converts the others.
bool Step16To17(const Places& places, Allocator& allocator) {
  Value* pads = Pads(places);
  if (pads == nullptr) return false;
  bool result = true;
  ForEachSlice(*pads, [&](Value& slice) {
    Value* reverse = Member(&slice, "Reverse");
    Value* source = Member(&slice, "SourcePosition");
    Value* length = Member(&slice, "Length");
    if (reverse == nullptr || source == nullptr || !source->IsNumber() || length == nullptr ||
        !length->IsNumber()) {
      result = false;
      return;
    }
    const double start = source->GetDouble();
    const double span = length->GetDouble();
    const double end = start + span;
    // Testing the sum covers a length that is not finite and also two finite numbers whose sum
    // overflows.
    if (!std::isfinite(start) || !std::isfinite(end)) {
      result = false;
      return;
    }
    // Read before the removals below, which may move the member this pointer leads to. A value
    // other than true counts as not reversed.
    const bool reversed = reverse->IsTrue();
    Remove(slice, "SourcePosition");
    Remove(slice, "Length");
    Add(slice, "StartPosition", Value(reversed ? end : start), allocator);
    Add(slice, "EndPosition", Value(reversed ? start : end), allocator);
  });
  return result;
}

// Turns comma-separated texts into arrays of numbers, some integers into texts, and puts "#"
// before the pad colours. Members of an unexpected kind are left as they are, but a missing
// palette or pad array fails the step, after the song's own members have been changed.
bool Step21To22(Value& song, Allocator& allocator) {
  DropTrailingComma(song, "SampleFinderResult", allocator);
  DropTrailingComma(song, "CleanSampleData", allocator);
  if (Value* beats = Member(&song, "BeatGrid"); beats != nullptr && beats->IsString()) {
    Replace(song, "BeatGrid", NumberList(beats->GetString(), allocator), allocator);
  }
  IntegerToText(song, "Key", allocator);
  // Found only now: each replacement above may have moved the palette's member.
  Value* palette = Group(&song, "slicePalette");
  if (palette == nullptr) return false;
  IntegerToText(*palette, "AutoSetModeState", allocator);
  IntegerToText(*palette, "SlicerSliceLength", allocator);
  if (Value* positions = Member(palette, "CurrentSlicerSlicePositions");
      positions != nullptr && positions->IsString()) {
    Replace(*palette, "CurrentSlicerSlicePositions", NumberList(positions->GetString(), allocator),
            allocator);
  }
  // Looked up after the palette's replacements, for the same reason as the palette itself.
  Value* pads = Member(palette, "slicePad");
  if (pads == nullptr || !pads->IsArray()) return false;
  ForEachSlice(*pads, [&](Value& slice) {
    Value* colour = Member(&slice, "Color");
    if (colour == nullptr || !colour->IsString()) return;
    std::string text(colour->GetString(), colour->GetStringLength());
    // "FF8800" becomes "#FF8800", while an empty colour stays empty and does not become a lone
    // "#".
    if (!text.empty()) text = "#" + text;
    Replace(slice, "Color", Text(text, allocator), allocator);
  });
  return true;
}

bool Step23To24(Value& song, Allocator& allocator) {
  Value* period = Member(&song, "ViewPeriod");
  // A missing period fails the step, whereas one that is present but unusable falls back to the
  // default detail.
  if (period == nullptr) return false;
  // A period that is no positive finite number gives the default detail, so the text can still
  // be written.
  double detail = 57.0;
  if (period->IsNumber()) {
    const double seconds = period->GetDouble();
    // Detail is 684 divided by the period: 12 gives 57, the same as the default, and 6 gives 114.
    // The last test catches a period so small that the division overflows to infinity.
    if (std::isfinite(seconds) && seconds > 0.0 && std::isfinite(684.0 / seconds)) {
      detail = 684.0 / seconds;
    }
  }
  Remove(song, "ViewPeriod");
  Add(song, "ViewDetail", Value(detail), allocator);
  return true;
}

bool Step25To26(const Places& places, Allocator& allocator) {
  Value* pads = Member(places.palette, "slicePad");
  // Without an array there is nothing to add to: the palette gets one of 32 empty pads.
  std::size_t adding = 16;
  if (pads == nullptr || !pads->IsArray()) {
    Replace(*places.palette, "slicePad", Value(rapidjson::kArrayType), allocator);
    // Replace removed the old member and added a new one, so the pointer from before is no longer
    // valid.
    pads = Member(places.palette, "slicePad");
    adding = ProjectSchema::kPadCount;
  }
  for (Value& pad : pads->GetArray()) Remove(pad, "Momentary");
  // Only up to the palette's 32 pads: a text that has them already stays at 32.
  for (std::size_t added = 0; added < adding && pads->Size() < ProjectSchema::kPadCount; ++added) {
    Value pad(rapidjson::kObjectType);
    Add(pad, "Favourite", Value(false), allocator);
    // PushBack may move the elements, but the pointer leads to the array value itself and stays
    // good. The pad is moved in, so a new one is made on each pass.
    pads->PushBack(pad, allocator);
  }
  return true;
}

// Folds the beat list, the downbeat index and the tempo into one "TempoMap" text. "BeatGrid" is
// then removed, while "DownbeatIndex" and "OriginalBPM" stay in the song.
bool Step27To28(Value& song, Allocator& allocator) {
  analysis::BeatgridResult record;
  // Stays -1 when the song has no downbeat index that is an unsigned integer.
  record.first = -1;
  if (Value* beats = Member(&song, "BeatGrid");
      beats != nullptr && beats->IsArray() && !beats->Empty() && (*beats)[0].IsDouble()) {
    for (const Value& beat : beats->GetArray()) {
      if (beat.IsNumber()) record.beats.push_back(beat.GetDouble());
    }
  }
  if (Value* downbeat = Member(&song, "DownbeatIndex"); downbeat != nullptr && downbeat->IsUint()) {
    record.first = static_cast<std::int32_t>(downbeat->GetUint());
  }
  if (Value* bpm = Member(&song, "OriginalBPM"); bpm != nullptr && bpm->IsDouble()) {
    record.bpm = bpm->GetDouble();
  }
  std::string text;
  // A single beat spans no interval, so with fewer than two beats, or a tempo of zero, no map is
  // built and "TempoMap" is added as an empty text.
  if (record.beats.size() >= 2 && record.bpm != 0.0) {
    const musical_theory::TempoMap map = analysis::BeatgridAnalysis::BeatsToTempoMap(record);
    text = SourceSong::SerializeTempoMap(&map);
  }
  Add(song, "TempoMap", Text(text, allocator), allocator);
  Remove(song, "BeatGrid");
  return true;
}

// The "DEFAULT" of a value of the factory's song prototype.
data::Variant SongDefault(const data::DataGroupFactory& factory, const char* name) {
  // A missing prototype or value gives a default-made variant. Callers test the type before using
  // it, so the step fails rather than storing a made-up default.
  const data::DataGroup* prototype = factory.GetPrototype("sourceSong");
  const data::DataValueBase* value =
      prototype != nullptr ? prototype->FindDataValue(name) : nullptr;
  return value != nullptr ? value->GetNamedValue("DEFAULT") : data::Variant();
}

}  // namespace

// Steps 26 and 30 keep a reference to the factory, so it must outlive the schema. They read the
// defaults when they run, not when they are registered.
void RegisterProjectMigrations(ProjectSchema& schema, const data::DataGroupFactory& factory) {
  schema.SetStep(13, OnSong([](Value& song, Allocator&) {
                   // Absence counts as failure in this step and the next, although both only
                   // remove a member; step 28 removes its two without such a test.
                   if (Member(&song, "IsScrubbing") == nullptr) return false;
                   Remove(song, "IsScrubbing");
                   return true;
                 }));
  schema.SetStep(14, OnPalette([](const Places& places, Allocator&) {
                   if (Member(places.palette, "ActiveSlicePadIndex") == nullptr) return false;
                   Remove(*places.palette, "ActiveSlicePadIndex");
                   return true;
                 }));
  schema.SetStep(
      15, OnPalette([](const Places& places, Allocator& allocator) {
        Value* pads = Pads(places);
        if (pads == nullptr) return false;
        // Step 16 fails on a slice without "Reverse", so this must have run before it on older
        // documents.
        ForEachSlice(*pads, [&](Value& slice) { Add(slice, "Reverse", Value(false), allocator); });
        return true;
      }));
  schema.SetStep(16, OnPalette(Step16To17));
  schema.SetStep(17, OnPalette([](const Places& places, Allocator& allocator) {
                   Add(*places.palette, "KeyboardModeIndex", Value(-1), allocator);
                   return true;
                 }));
  schema.SetStep(18, OnSong([](Value& song, Allocator& allocator) {
                   Add(song, "BpmMultiplier", Value(1.0), allocator);
                   return true;
                 }));
  schema.SetStep(19, OnPalette([](const Places& places, Allocator& allocator) {
                   Add(*places.palette, "PolyphonicMode", Value(false), allocator);
                   return true;
                 }));
  schema.SetStep(20, OnProject([](Value& project, Allocator& allocator) {
                   Add(project, "VaporwaveWaveformsActive", Value(false), allocator);
                 }));
  // Does by hand what OnSong does. Only the song is handed on, because the palette pointer found
  // here might not survive the replacements made in the song.
  schema.SetStep(21, [](Document& document) {
    Places places;
    if (!Find(document, places)) return false;
    if (places.song == nullptr) return true;
    return Step21To22(*places.song, document.GetAllocator());
  });
  schema.SetStep(22, OnPalette([](const Places& places, Allocator& allocator) {
                   // Unlike in step 15, a palette without a pad array is accepted and still gets
                   // its "SelectedParameterTab".
                   if (Value* pads = Pads(places)) {
                     ForEachSlice(*pads, [&](Value& slice) {
                       Add(slice, "OutputChannel", Value(0u), allocator);
                     });
                   }
                   Add(*places.palette, "SelectedParameterTab", Value(0u), allocator);
                   return true;
                 }));
  schema.SetStep(23, OnSong(Step23To24));
  schema.SetStep(24, OnProject([](Value& project, Allocator& allocator) {
                   Add(project, "VelocitySensitive", Value(false), allocator);
                 }));
  schema.SetStep(25, OnPalette(Step25To26));
  schema.SetStep(26, OnSong([&factory](Value& song, Allocator& allocator) {
                   const data::Variant duration = SongDefault(factory, "GlideDuration");
                   if (!duration.Is<double>()) return false;
                   Add(song, "GlideDuration", Value(duration.Get<double>()), allocator);
                   const data::Variant mode = SongDefault(factory, "GlideMode");
                   // By this point "GlideDuration" has been added, so a failure here leaves the
                   // song with one of the two new members.
                   if (!mode.Is<std::string>()) return false;
                   Add(song, "GlideMode", Text(mode.Get<std::string>(), allocator), allocator);
                   return true;
                 }));
  schema.SetStep(27, OnSong(Step27To28));
  schema.SetStep(28, OnSong([](Value& song, Allocator& allocator) {
                   Add(song, "SampleRegions", Text("", allocator), allocator);
                   // Step 21 still trims these two lists; from here on they are gone and their
                   // content is not carried into "SampleRegions", which starts empty.
                   Remove(song, "CleanSampleData");
                   Remove(song, "SampleFinderResult");
                   return true;
                 }));
  schema.SetStep(29, OnSong([](Value& song, Allocator& allocator) {
                   Value metronome(rapidjson::kObjectType);
                   Add(metronome, "Enabled", Value(false), allocator);
                   // A RapidJSON value cannot be copied, so the finished object is moved into the
                   // song. It holds "Enabled" alone, without the group's "Beat".
                   Add(song, "metronome", std::move(metronome), allocator);
                   return true;
                 }));
  schema.SetStep(30, OnSong([&factory](Value& song, Allocator& allocator) {
                   const data::Variant method = SongDefault(factory, "PitchShiftingMethod");
                   if (!method.Is<std::string>()) return false;
                   Add(song, "PitchShiftingMethod", Text(method.Get<std::string>(), allocator),
                       allocator);
                   return true;
                 }));
  // The last step: it leads to layout 32, the number in Project::kCurrentVersion. Raising that
  // number calls for a further step here.
  schema.SetStep(31, OnProject([](Value& project, Allocator& allocator) {
                   Add(project, "Quantize", Value(false), allocator);
                 }));
}

}  // namespace corvane::quillfin::model
