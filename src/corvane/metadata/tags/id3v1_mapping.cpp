#include "corvane/metadata/tags/id3v1_mapping.h"

#include <string>

#include "corvane/core/text.h"
#include "corvane/log/log.h"
#include "corvane/metadata/tags/tag_text.h"

namespace corvane::metadata::id3v1 {
namespace {

bool IsAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Calls set with the text when it is ASCII; ID3v1 holds no other characters.
template <typename Setter>
void UpdateText(const Optional<std::string>& field, Setter set) {
  if (!field.IsSet()) return;
  if (IsAscii(field.Value())) {
    set(TagLib::String(field.Value(), TagLib::String::Latin1));
    return;
  }
  CORVANE_LOG(WARNING, log::Metadata)
      << "Attempt to persist an attribute with non-ascii characters to ID3v1 tag ignored. "
         "Attribute was: "
      << field.Value();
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
    if (text->Value().empty()) text->Unset();
  }
  if (tag.year() == 0) values.year.Unset();
  if (tag.track() == 0) values.track.Unset();
  return values;
}

void UpdateTag(TagLib::ID3v1::Tag& tag, const MetadataValues& values) {
  UpdateText(values.title, [&tag](const TagLib::String& text) { tag.setTitle(text); });
  UpdateText(values.artist, [&tag](const TagLib::String& text) { tag.setArtist(text); });
  UpdateText(values.album, [&tag](const TagLib::String& text) { tag.setAlbum(text); });
  UpdateText(values.genre, [&tag](const TagLib::String& text) { tag.setGenre(text); });
  if (values.year.IsSet()) {
    if (const auto year = ParseInt64(values.year.Value(), 0, 9999)) {
      tag.setYear(static_cast<unsigned>(*year));
    } else {
      CORVANE_LOG(INFO, log::Metadata)
          << "The provided year attribue cannot be converted to integer ID3v1 tag, the update "
             "will be skipped.";
    }
  }
  if (values.track.IsSet()) {
    if (const auto track = ParseInt64(values.track.Value(), 0, 999999999)) {
      tag.setTrack(static_cast<unsigned>(*track));
    } else {
      CORVANE_LOG(INFO, log::Metadata)
          << "The provided track_number attribue cannot be converted to integer ID3v1 tag, the "
             "update will be skipped.";
    }
  }
  UpdateText(values.comments, [&tag](const TagLib::String& text) { tag.setComment(text); });
}

}  // namespace corvane::metadata::id3v1
