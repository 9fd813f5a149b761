/*
 * Turns single Vorbis comment fields into text, raw bytes or encoded objects, and back.
 * ReadXiphEncodedObject builds on ReadXiphFieldBytes and parses what that returns. The writers
 * pass true to addField, which replaces the field's old values instead of adding another.
 */
#include "corvane/metadata/tags/xiph_fields.h"

#include "corvane/log/log.h"
#include "corvane/metadata/blobs/encoded_geob.h"
#include "corvane/metadata/tags/tag_text.h"

namespace corvane::metadata {

std::optional<std::string> ReadXiphText(const TagLib::Ogg::XiphComment& comment, const char* key) {
  const TagLib::Ogg::FieldListMap& fields = comment.fieldListMap();
  const auto found = fields.find(key);
  if (found == fields.end() || found->second.isEmpty()) return std::nullopt;
  return ToUtf8(Joined(found->second));
}

Bytes ReadXiphFieldBytes(const TagLib::Ogg::FieldListMap& fields, const char* key) {
  const auto found = fields.find(key);
  if (found == fields.end()) return {};
  return Latin1Bytes(Joined(found->second));
}

std::optional<Bytes> ReadXiphEncodedObject(const TagLib::Ogg::XiphComment& comment,
                                           const char* key) {
  const Bytes text = ReadXiphFieldBytes(comment.fieldListMap(), key);
  // A missing field ends here without a log line; only text that is present but does not parse is
  // logged.
  if (text.empty()) return std::nullopt;
  auto geob =
      EncodedGeob::Parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  if (!geob) {
    CORVANE_LOG(WARNING, log::Metadata) << "Unable to deserialize FLAC blob : " << key;
    return std::nullopt;
  }
  return std::move(geob->data);
}

void WriteXiphText(TagLib::Ogg::XiphComment& comment, const char* key, const std::string& text) {
  comment.addField(key, FromUtf8(text), true);
}

// Byte 0xE9 becomes the character U+00E9, which the comment stores as two UTF-8 bytes and
// ReadXiphFieldBytes turns back into one.
void WriteXiphBytes(TagLib::Ogg::XiphComment& comment, const char* key, ByteSpan bytes) {
  comment.addField(key, Latin1String(bytes), true);
}

void WriteXiphEncodedObject(TagLib::Ogg::XiphComment& comment, const char* key,
                            std::string_view description, ByteSpan data) {
  const std::string text = EncodedObjectText(description, data);
  // Passing the empty text on would make addField remove the existing field.
  if (text.empty()) return;
  comment.addField(key, Latin1String(ByteSpan::FromText(text)), true);
}

}  // namespace corvane::metadata
