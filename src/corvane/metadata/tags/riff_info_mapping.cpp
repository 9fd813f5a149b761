/*
 * Turns a parsed RIFF INFO list into a MetadataValues record and removes the same kind of fields
 * again once the caller has stored them elsewhere. Both functions work on a tag the caller has
 * opened, and saving the file is left to the caller. ReadInfoTag must run before
 * RemoveMappedFields, which drops the values for good.
 */
#include "corvane/metadata/tags/riff_info_mapping.h"

#include <cmath>
#include <optional>
#include <string>

#include "corvane/core/number_text.h"
#include "corvane/metadata/tag_names.h"
#include "corvane/metadata/tags/tag_text.h"

namespace corvane::metadata::riff {
namespace {

constexpr const tag_names::RiffInfoNames& kNames = tag_names::kRiffInfo;

// A missing id leaves the field unset, while an id that is present sets it even when its text is
// empty.
void ReadField(const TagLib::RIFF::Info::FieldListMap& fields, const char* id,
               Optional<std::string>& field) {
  const auto found = fields.find(TagLib::ByteVector(id));
  if (found != fields.end()) field = ToUtf8(found->second);
}

}  // namespace

MetadataValues ReadInfoTag(const TagLib::RIFF::Info::Tag& tag) {
  const TagLib::RIFF::Info::FieldListMap fields = tag.fieldListMap();
  MetadataValues values;
  ReadField(fields, kNames.album, values.album);
  ReadField(fields, kNames.artist, values.artist);
  ReadField(fields, kNames.comments, values.comments);
  ReadField(fields, kNames.title, values.title);
  ReadField(fields, kNames.genre, values.genre);
  ReadField(fields, kNames.grouping, values.grouping);
  ReadField(fields, kNames.remixer, values.remixer);
  ReadField(fields, kNames.label, values.label);
  // The list holds the BPM as text, so it is read into a temporary first. A text of "128" gives
  // 128.0, and one that ParseFiniteDouble rejects leaves the BPM unset.
  Optional<std::string> bpmText;
  ReadField(fields, kNames.bpm, bpmText);
  if (bpmText.IsSet()) {
    if (const std::optional<double> bpm = ParseFiniteDouble(bpmText.Value())) values.bpm = *bpm;
  }
  return values;
}

void RemoveMappedFields(TagLib::RIFF::Info::Tag& tag) {
  // The ids come from a list separate from kNames, so a field added to ReadInfoTag needs its id
  // there too, or it stays in the file after its value has moved.
  for (const char* id : tag_names::kRiffInfoIds) tag.removeField(TagLib::ByteVector(id));
}

}  // namespace corvane::metadata::riff
