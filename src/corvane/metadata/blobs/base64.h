#pragma once
// Base64 as the maker's applications store it: the standard alphabet with "=" padding, a line feed
// after every 72 characters and one line feed at the end (an empty input gives a lone line feed).
// The line layout is part of every stored text form, so it must not change.

#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/metadata/blobs/bytes.h"

namespace corvane::metadata {

// Appends the base64 text of the bytes; what the output held before stays in front of it.
void Base64Encode(ByteSpan bytes, std::string& out);
// The same text appended as bytes, for blobs that embed it.
void Base64Encode(ByteSpan bytes, Bytes& out);
// The base64 text of the bytes as a new text.
std::string Base64Text(ByteSpan bytes);

// Decodes base64, skipping every character outside the alphabet (line feeds, "=", blanks, 00
// bytes); a final incomplete group gives only the bytes it completes. Moves begin to end.
Bytes Base64Decode(const char*& begin, const char* end);
Bytes Base64Decode(const std::uint8_t*& begin, const std::uint8_t* end);
Bytes Base64Decode(std::string_view text);

}  // namespace corvane::metadata
