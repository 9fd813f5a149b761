#include "corvane/core/text.h"

#include <limits>

namespace corvane {
namespace {

// White space of the C locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// strtoll in the C locale: white space, sign, for base 16 an optional "0x" before a hex digit,
// then digits. No result when no digit was read or the value does not fit.
std::optional<std::int64_t> StrToLL(const char* p, int base) {
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) p += 2;
  // Accumulate as a negative number: its range holds the magnitude of the minimum.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  bool digits = false;
  bool overflow = false;
  for (int digit; (digit = DigitValue(*p)) < base; ++p) {
    digits = true;
    if (value < (kMin + digit) / base) {
      overflow = true;
    } else {
      value = value * base - digit;
    }
  }
  if (!digits || overflow) return std::nullopt;
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<std::int64_t> ParseInteger(const std::string& text) {
  const char* p = text.c_str();
  while (IsSpace(*p)) ++p;
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  return StrToLL(p, base);
}

}  // namespace

void ToLower(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

std::vector<std::string> Split(const std::string& text, const std::string& delimiter,
                               bool skipEmpty) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (delimiter.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  std::string::size_type start = 0;
  while (true) {
    const std::string::size_type found = text.find(delimiter, start);
    const std::string::size_type end = found == std::string::npos ? text.size() : found;
    if (end > start || !skipEmpty) pieces.push_back(text.substr(start, end - start));
    if (found == std::string::npos) break;
    start = found + delimiter.size();
  }
  return pieces;
}

std::optional<std::int32_t> ParseInt32(const std::string& text) {
  const std::optional<std::int64_t> value = ParseInteger(text);
  if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

std::optional<std::int64_t> ParseInt64(const std::string& text, std::int64_t minimum,
                                       std::int64_t maximum) {
  const std::optional<std::int64_t> value = ParseInteger(text);
  if (!value || *value < minimum || *value > maximum) return std::nullopt;
  return value;
}

}  // namespace corvane
