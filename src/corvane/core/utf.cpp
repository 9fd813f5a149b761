/*
 * Each conversion walks its text once up to the NUL, gathers one code point at a time and writes
 * it in the other form. A malformed sequence ends the walk through ThrowConversionError, so no
 * partial result reaches the caller. The string overloads hand over c_str() to the pointer ones,
 * where a null pointer gives an empty text.
 */
#include "corvane/core/utf.h"

#include <stdexcept>

namespace corvane {
namespace {

[[noreturn]] void ThrowConversionError(const char* direction) {
  throw std::range_error("Error " + std::to_string(kNoUnicodeTranslationError) +
                         " occurred converting " + direction + ".");
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::u16string Utf8ToUtf16(const char* text) {
  std::u16string result;
  if (!text) return result;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    const unsigned char lead = *p;
    char32_t code = 0;
    int trail = 0;
    // The ranges of the second byte exclude overlong forms, surrogates and values past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      code = lead & 0x1F;
      trail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      code = lead & 0x0F;
      trail = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      code = lead & 0x07;
      trail = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // Here end a continuation byte without a lead, C0 and C1, which could only start overlong
      // forms, and F5 to FF, which lie beyond U+10FFFF.
      ThrowConversionError("UTF-8 to UTF-16");
    }
    ++p;
    for (int i = 0; i < trail; ++i, ++p) {
      // A NUL ends the text and so also a truncated sequence.
      const unsigned char byte = *p;
      if (!IsContinuation(byte) || (i == 0 && (byte < low || byte > high)))
        ThrowConversionError("UTF-8 to UTF-16");
      // Each trail byte adds six bits: E2 82 AC grows from 0x2 over 0x82 to 0x20AC.
      code = (code << 6) | (byte & 0x3F);
    }
    if (code < 0x10000) {
      result.push_back(static_cast<char16_t>(code));
    } else {
      // What is left fits 20 bits, ten for each surrogate: U+1F600 leaves 0xF600 and becomes D83D
      // DE00.
      code -= 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    }
  }
  return result;
}

std::u16string Utf8ToUtf16(const std::string& text) { return Utf8ToUtf16(text.c_str()); }

std::string Utf16ToUtf8(const char16_t* text) {
  std::string result;
  if (!text) return result;
  for (const char16_t* p = text; *p; ++p) {
    char32_t code = *p;
    if (code >= 0xDC00 && code <= 0xDFFF) ThrowConversionError("UTF-16 to UTF-8");
    if (code >= 0xD800 && code <= 0xDBFF) {
      // The current unit is not NUL, so p[1] is at worst the terminator, which fails the range
      // test and marks a lone surrogate.
      const char32_t low = p[1];
      if (low < 0xDC00 || low > 0xDFFF) ThrowConversionError("UTF-16 to UTF-8");
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      ++p;
    }
    // The bounds pick the shortest form, the only one Utf8ToUtf16 accepts: U+20AC takes three
    // bytes and U+1F600 four, F0 9F 98 80.
    if (code < 0x80) {
      result.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      result.push_back(static_cast<char>(0xC0 | (code >> 6)));
      result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      result.push_back(static_cast<char>(0xE0 | (code >> 12)));
      result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      result.push_back(static_cast<char>(0xF0 | (code >> 18)));
      result.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return result;
}

std::string Utf16ToUtf8(const std::u16string& text) { return Utf16ToUtf8(text.c_str()); }

}  // namespace corvane
