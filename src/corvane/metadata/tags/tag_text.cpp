/*
 * Converts between TagLib strings and the UTF-8 texts and raw bytes of the metadata records, and
 * holds small helpers for the tag readers and writers.
 */
#include "corvane/metadata/tags/tag_text.h"

#include "corvane/log/log.h"
#include "corvane/metadata/blobs/encoded_geob.h"

namespace corvane::metadata {

// The true asks for UTF-8; without it TagLib would give Latin-1.
std::string ToUtf8(const TagLib::String& text) { return text.to8Bit(true); }

TagLib::String FromUtf8(const std::string& text) {
  return TagLib::String(text, TagLib::String::UTF8);
}

TagLib::String Latin1String(ByteSpan bytes) {
  // The explicit size carries zero bytes through: 41 00 E9 becomes three characters, which
  // Latin1Bytes turns back into the same bytes.
  return TagLib::String(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                        TagLib::String::Latin1);
}

Bytes Latin1Bytes(const TagLib::String& text) {
  const TagLib::ByteVector bytes = text.data(TagLib::String::Latin1);
  return Bytes(bytes.begin(), bytes.end());
}

std::string EncodedObjectText(std::string_view description, ByteSpan data) {
  EncodedGeob geob{std::string(description)};
  geob.data.assign(data.begin(), data.end());
  return EncodedGeob::Encode(geob);
}

TagLib::String Joined(const TagLib::StringList& values) { return values.toString(" "); }

bool WarnNotReadable(const std::string& path, const char* kind) {
  CORVANE_LOG(WARNING, log::Metadata)
      << "Cannot read the tags of '" << path << "': it is not a " << kind << " file.";
  // The constant result lets a caller warn and fail in one return statement.
  return false;
}

}  // namespace corvane::metadata
