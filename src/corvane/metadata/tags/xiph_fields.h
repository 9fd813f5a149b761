#pragma once
// Reading and writing single fields of a Vorbis comment (FLAC and Ogg Vorbis tags). The tag
// library keeps field names in upper case and stores no empty values, so a present field always
// holds at least one value.

#include <optional>
#include <string>

#include <taglib/xiphcomment.h>

#include "corvane/metadata/blobs/bytes.h"

namespace corvane::metadata {

// The field's values joined with one space, as UTF-8; none when the field is missing.
std::optional<std::string> ReadXiphText(const TagLib::Ogg::XiphComment& comment, const char* key);
// The field's values joined with one space, as Latin-1 bytes; empty when the field is missing.
Bytes ReadXiphFieldBytes(const TagLib::Ogg::FieldListMap& fields, const char* key);
// The object data of an encoded-object field; none when the field is missing or does not parse
// (the latter logged with the field's name).
std::optional<Bytes> ReadXiphEncodedObject(const TagLib::Ogg::XiphComment& comment,
                                           const char* key);

// The text becomes the field's only value; an empty text removes the field.
void WriteXiphText(TagLib::Ogg::XiphComment& comment, const char* key, const std::string& text);
// The bytes, each one Latin-1 character and zero bytes included, become the field's only value.
void WriteXiphBytes(TagLib::Ogg::XiphComment& comment, const char* key, ByteSpan bytes);
// The encoded object of that description and data becomes the field's only value. Data that
// encodes to nothing leaves the field as it was.
void WriteXiphEncodedObject(TagLib::Ogg::XiphComment& comment, const char* key,
                            std::string_view description, ByteSpan data);

}  // namespace corvane::metadata
