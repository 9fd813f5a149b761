#pragma once
// Percent-encoding of URI parts (RFC 3986): bytes outside the unreserved set become "%XX".

#include <string>

namespace corvane {

// Whether c is one of RFC 3986's unreserved characters: A-Z a-z 0-9 - . _ ~
bool IsUnreservedCharacter(char c);

// Copies unreserved bytes and those in keep; writes every other byte as "%" and two upper-case
// hexadecimal digits.
std::string PercentEncode(const std::string& text, const std::string& keep = {});

// Turns every "%" followed by two hexadecimal digits (either case) into that byte; everything
// else, a "%" without two digits included, is copied.
std::string PercentDecode(const std::string& text);

}  // namespace corvane
