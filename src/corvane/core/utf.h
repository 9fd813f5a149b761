#pragma once
// Strict conversion between UTF-8 and UTF-16 text.
//
// Both directions refuse what is not well-formed Unicode (overlong forms, encoded surrogates,
// values above U+10FFFF, truncated sequences, lone surrogates) by throwing std::range_error
// "Error 1113 occurred converting UTF-8 to UTF-16." (or the UTF-16 to UTF-8 mirror); 1113 is the
// code the system has always reported for "no Unicode translation". Conversion stops at the first
// NUL, as it does for the C strings these functions were made for.

#include <string>

namespace corvane {

// The error code carried in the text of a failed conversion.
constexpr int kNoUnicodeTranslationError = 1113;

std::u16string Utf8ToUtf16(const char* text);
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const char16_t* text);
std::string Utf16ToUtf8(const std::u16string& text);

}  // namespace corvane
