#pragma once
// Conversions between the tag library's strings and the texts and bytes of the metadata records.
// Number texts go through corvane/core/number_text.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <taglib/tstring.h>
#include <taglib/tstringlist.h>

#include "corvane/metadata/blobs/bytes.h"

namespace corvane::metadata {

std::string ToUtf8(const TagLib::String& text);
TagLib::String FromUtf8(const std::string& text);
// Every byte one Latin-1 character, zero bytes included: the tag library's constructor from bytes
// would end the text at the first zero byte.
TagLib::String Latin1String(ByteSpan bytes);
// Each character's low byte (characters above U+00FF cannot survive).
Bytes Latin1Bytes(const TagLib::String& text);
// The encoded-object text of that description and data; empty when the data is empty.
std::string EncodedObjectText(std::string_view description, ByteSpan data);

// The values joined with one space.
TagLib::String Joined(const TagLib::StringList& values);

// Logs at WARNING on "Metadata" that the file does not open as a file of that kind; false.
bool WarnNotReadable(const std::string& path, const char* kind);

}  // namespace corvane::metadata
