/*
 * Both directions copy the text byte by byte in a single pass and leave the hex digits to the
 * helpers of number_text.h.
 */
#include "corvane/core/percent_encoding.h"

#include "corvane/core/number_text.h"

namespace corvane {

bool IsUnreservedCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string PercentEncode(const std::string& text, const std::string& keep) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    if (IsUnreservedCharacter(c) || keep.find(c) != std::string::npos) {
      result.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      result.push_back('%');
      AppendHexByte(byte, HexLetters::kUpper, result);
    }
  }
  return result;
}

std::string PercentDecode(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (std::string::size_type i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: the "%4" at the end of "a%4" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexDigitValue(text[i + 1]);
      const int low = HexDigitValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // The decoded byte goes straight to the result and is not looked at again, so "%2541"
        // becomes "%41" and not "A".
        result.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    result.push_back(text[i]);
  }
  return result;
}

}  // namespace corvane
