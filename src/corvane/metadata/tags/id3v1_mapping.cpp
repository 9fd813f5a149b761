/*
 * Converts between an ID3v1 tag and the program's metadata values. ReadTag sets a value for each
 * field it maps, and ReadTagForFoldIn builds on it and unsets those that merely say "empty".
 * UpdateTag goes the other way: it passes each field through a text or number filter that calls
 * the tag's setter only for an acceptable value, so an unset or rejected field leaves the tag's
 * old content in place.
 */
#include "corvane/metadata/tags/id3v1_mapping.h"

#include <cstdint>
#include <string>

#include "corvane/core/number_text.h"
#include "corvane/log/log.h"
#include "corvane/metadata/tags/tag_text.h"

namespace corvane::metadata::id3v1 {
namespace {

bool IsAscii(const std::string& text) {
  for (const char c : text) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // pass as ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Calls set with the text when it is ASCII; ID3v1 holds no other characters.
template <typename Setter>
void UpdateText(const Optional<std::string>& field, Setter set) {
  if (!field.IsSet()) return;
  // ASCII bytes mean the same in UTF-8 and Latin-1, so the text can be passed on unconverted. An
  // empty text counts as ASCII and clears the field.
  if (IsAscii(field.Value())) {
    set(TagLib::String(field.Value(), TagLib::String::Latin1));
    return;
  }
  CORVANE_LOG(WARNING, log::Metadata)
      << "Attempt to persist an attribute with non-ascii characters to ID3v1 tag ignored. "
         "Attribute was: "
      << field.Value();
}

// Calls set with the number the text begins with when it lies within 0 .. max.
template <typename Setter>
void UpdateNumber(const Optional<std::string>& field, std::int64_t max, const char* name,
                  Setter set) {
  if (!field.IsSet()) return;
  // The range starts at 0, so the cast to unsigned below cannot wrap. With max 9999, "1997" is set
  // and "12000" is skipped.
  if (const auto number = ParseInt64(field.Value(), 0, max)) {
    set(static_cast<unsigned>(*number));
    return;
  }
  CORVANE_LOG(INFO, log::Metadata) << "The provided " << name
                                   << " attribue cannot be converted to integer ID3v1 tag, the "
                                      "update will be skipped.";
}

}  // namespace

MetadataValues ReadTag(const TagLib::ID3v1::Tag& tag) {
  MetadataValues values;
  values.title = ToUtf8(tag.title());
  values.artist = ToUtf8(tag.artist());
  values.album = ToUtf8(tag.album());
  values.genre = ToUtf8(tag.genre());
  values.year = std::to_string(tag.year());
  values.track = std::to_string(tag.track());
  values.comments = ToUtf8(tag.comment());
  return values;
}

MetadataValues ReadTagForFoldIn(const TagLib::ID3v1::Tag& tag) {
  MetadataValues values = ReadTag(tag);
  for (Optional<std::string>* text :
       {&values.title, &values.artist, &values.album, &values.genre, &values.comments}) {
    // Value() can be called without a check because ReadTag has just set all five texts.
    if (text->Value().empty()) text->Unset();
  }
  // The tag's number is tested, not the text, which would be "0" and so not empty.
  if (tag.year() == 0) values.year.Unset();
  if (tag.track() == 0) values.track.Unset();
  return values;
}

void UpdateTag(TagLib::ID3v1::Tag& tag, const MetadataValues& values) {
  UpdateText(values.title, [&tag](const TagLib::String& text) { tag.setTitle(text); });
  UpdateText(values.artist, [&tag](const TagLib::String& text) { tag.setArtist(text); });
  UpdateText(values.album, [&tag](const TagLib::String& text) { tag.setAlbum(text); });
  UpdateText(values.genre, [&tag](const TagLib::String& text) { tag.setGenre(text); });
  UpdateNumber(values.year, 9999, "year", [&tag](unsigned year) { tag.setYear(year); });
  UpdateNumber(values.track, 999999999, "track_number",
               [&tag](unsigned track) { tag.setTrack(track); });
  UpdateText(values.comments, [&tag](const TagLib::String& text) { tag.setComment(text); });
}

}  // namespace corvane::metadata::id3v1
