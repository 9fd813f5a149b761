/*
 * Converts numbers to text and back through to_chars and from_chars, which ignore the locale.
 * ParseDoublePrefix and ParseFloat share ReadFloating, the first allowing text after the number
 * and the second refusing it, while ParseUnsigned does its own scan. A text that does not parse
 * gives an empty optional, not 0.
 */
#include "corvane/metadata/number_text.h"

#include <charconv>
#include <system_error>

namespace corvane::metadata {

namespace {

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// strtod's grammar on top of from_chars, which knows neither white space, "+" nor "0x".
template <typename T>
std::optional<T> ReadFloating(const char* first, const char* last, const char** stop) {
  const char* p = first;
  while (p != last && IsCSpace(*p)) ++p;
  bool negative = false;
  if (p != last && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
    // from_chars takes a minus of its own, so without this check "+-5" would read as -5.
    if (p != last && (*p == '+' || *p == '-')) return std::nullopt;
  }
  T value = 0;
  std::from_chars_result result{p, std::errc::invalid_argument};
  if (last - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    result = std::from_chars(p + 2, last, value, std::chars_format::hex);
  }
  // Reached without a "0x" prefix or when no hexadecimal number follows it: "0xg" then reads as 0
  // and stops at the x.
  if (result.ec == std::errc::invalid_argument) {
    result = std::from_chars(p, last, value, std::chars_format::general);
  }
  // This also refuses a number out of range, such as 1e999.
  if (result.ec != std::errc()) return std::nullopt;
  *stop = result.ptr;
  return negative ? -value : value;
}

}  // namespace

void AppendFixed(double value, int decimals, std::string& out) {
  // The longest fixed text of a double: 309 integer digits, sign, point and the decimals.
  char buffer[400];
  // With at most 60 decimals the text needs 1 + 309 + 1 + 60 = 371 characters, so it fits the
  // buffer.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                    decimals < 0 ? 0 : (decimals > 60 ? 60 : decimals));
  out.append(buffer, result.ptr);
}

std::string FormatFixed(double value, int decimals) {
  std::string text;
  AppendFixed(value, decimals, text);
  return text;
}

std::optional<double> ParseDoublePrefix(std::string_view text, std::size_t* consumed) {
  const char* stop = nullptr;
  const auto value = ReadFloating<double>(text.data(), text.data() + text.size(), &stop);
  // The count includes leading white space and the sign: " +1.5x" gives 5. On failure consumed is
  // left as it was.
  if (value && consumed) *consumed = static_cast<std::size_t>(stop - text.data());
  return value;
}

std::optional<float> ParseFloat(std::string_view text) {
  const char* last = text.data() + text.size();
  const char* stop = nullptr;
  const auto value = ReadFloating<float>(text.data(), last, &stop);
  if (!value || stop != last) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> ParseUnsigned(std::string_view text, std::uint32_t max) {
  const char* p = text.data();
  const char* last = p + text.size();
  while (p != last && IsCSpace(*p)) ++p;
  if (p != last && *p == '+') ++p;
  std::uint32_t value = 0;
  // An unsigned from_chars takes no minus, so "-1" fails instead of wrapping round, and 4294967296
  // fails as out of range whatever max is.
  const auto result = std::from_chars(p, last, value);
  if (result.ec != std::errc() || result.ptr != last || value > max) return std::nullopt;
  return value;
}

}  // namespace corvane::metadata
