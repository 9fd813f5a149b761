/*
 * The signed readers meet in ParseInteger, which picks the base and leaves the digits to StrToLL;
 * each caller then checks its own range. ParseUnsigned stands apart: it calls from_chars directly
 * and refuses anything after the number. The floating readers share ReadFloating, which reports
 * where it stopped so that each can decide whether leftover text matters. The parsers answer bad
 * input with an empty optional, and no state is kept between calls.
 */
#include "corvane/core/number_text.h"

#include <charconv>
#include <limits>
#include <system_error>

#include <cmath>

namespace corvane {
namespace {

// White space of the C locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Letters past F get values up to 35 and everything else, the final NUL included, gets 99, so a
// test against base 10 or 16 ends the digit loop in StrToLL.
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
    // Division truncates toward zero, which for these negative numbers gives the lowest value that
    // can still take the digit. In base 10, -922337203685477580 can take an 8, which reaches the
    // minimum exactly, but for a 9 the bound is -922337203685477579 and the overflow is noticed
    // before it happens.
    if (value < (kMin + digit) / base) {
      overflow = true;
    } else {
      value = value * base - digit;
    }
  }
  if (!digits || overflow) return std::nullopt;
  if (!negative) {
    // The minimum has no positive counterpart in 64 bits, so negating it would overflow:
    // "9223372036854775808" is refused while the same digits after a minus sign are accepted.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<std::int64_t> ParseInteger(const std::string& text) {
  const char* p = text.c_str();
  while (IsSpace(*p)) ++p;
  int base = 10;
  // The prefix must come before any sign to choose base 16: "0x-10" gives -16, while "-0x10" is
  // read in base 10 and stops at the "x" with 0.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  return StrToLL(p, base);
}

// strtod's grammar on top of from_chars, which knows neither white space, "+" nor "0x".
template <typename T>
std::optional<T> ReadFloating(const char* first, const char* last, const char** stop) {
  const char* p = first;
  while (p != last && IsSpace(*p)) ++p;
  bool negative = false;
  if (p != last && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
    // from_chars takes a minus sign of its own, so without this test "+-5" and "--5" would pass as
    // numbers.
    if (p != last && (*p == '+' || *p == '-')) return std::nullopt;
  }
  T value = 0;
  std::from_chars_result result{p, std::errc::invalid_argument};
  if (last - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    result = std::from_chars(p + 2, last, value, std::chars_format::hex);
  }
  // A "0x" with no hex digits behind it falls back to decimal, which reads the "0" and stops at
  // the "x". A hex number out of range keeps its own error and is not read again.
  if (result.ec == std::errc::invalid_argument) {
    result = std::from_chars(p, last, value, std::chars_format::general);
  }
  if (result.ec != std::errc()) return std::nullopt;
  *stop = result.ptr;
  return negative ? -value : value;
}

char HexDigit(unsigned value, HexLetters letters) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  return (letters == HexLetters::kLower ? kLower : kUpper)[value & 0x0Fu];
}

}  // namespace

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

std::optional<std::uint32_t> ParseUInt32(const std::string& text) {
  // Reading in 64 bits first makes "-1" fail the range check instead of wrapping to 4294967295.
  const auto value = ParseInt64(text, 0, std::numeric_limits<std::uint32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint32_t> ParseUnsigned(std::string_view text, std::uint32_t max) {
  const char* p = text.data();
  const char* last = p + text.size();
  while (p != last && IsSpace(*p)) ++p;
  if (p != last && *p == '+') ++p;
  std::uint32_t value = 0;
  const auto result = std::from_chars(p, last, value);
  // An unsigned from_chars takes no minus sign, so "-1" fails with no digits read, and "12 " fails
  // because the blank is left over.
  if (result.ec != std::errc() || result.ptr != last || value > max) return std::nullopt;
  return value;
}

void AppendFixed(double value, int decimals, std::string& out) {
  // The longest fixed text of a double: 309 integer digits, sign, point and the decimals.
  char buffer[400];
  // At 60 decimals the text takes at most 371 characters, so the buffer cannot run out and the
  // error code needs no look.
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
  // The count includes leading white space: " 1.5x" gives 1.5 and 4. On failure consumed is left
  // alone.
  if (value && consumed) *consumed = static_cast<std::size_t>(stop - text.data());
  return value;
}

std::optional<double> ParseFiniteDouble(std::string_view text) {
  const auto value = ParseDoublePrefix(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<float> ParseFloat(std::string_view text) {
  const char* last = text.data() + text.size();
  const char* stop = nullptr;
  const auto value = ReadFloating<float>(text.data(), last, &stop);
  if (!value || stop != last) return std::nullopt;
  return value;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendHexByte(std::uint8_t byte, HexLetters letters, std::string& out) {
  out.push_back(HexDigit(byte >> 4, letters));
  out.push_back(HexDigit(byte, letters));
}

std::string HexBytesText(const std::uint8_t* bytes, std::size_t size, HexLetters letters) {
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) AppendHexByte(bytes[i], letters, text);
  return text;
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigitValue(text[i]);
    const int low = HexDigitValue(text[i + 1]);
    // One bad pair drops the whole result; an empty text, though, gives an empty vector and not a
    // missing one.
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::string HexText(std::uint64_t value, int minimumDigits, HexLetters letters) {
  std::string digits;
  // The body runs at least once, so zero gives "0". Digits come out lowest first and are put in
  // front: 0x1A grows from "A" to "1A".
  do {
    digits.insert(digits.begin(), HexDigit(static_cast<unsigned>(value & 0x0Fu), letters));
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(digits.size()) < minimumDigits) {
    digits.insert(digits.begin(), static_cast<std::size_t>(minimumDigits) - digits.size(), '0');
  }
  return digits;
}

std::optional<std::uint32_t> ParseHex32(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // "0x" counts as a prefix only when a digit follows; otherwise the "0" alone is the number.
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      HexDigitValue(text[i + 2]) >= 0)
    i += 2;
  std::uint32_t value = 0;
  bool anyDigit = false;
  for (; i < text.size(); ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0) break;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
    anyDigit = true;
  }
  if (!anyDigit) return std::nullopt;
  return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

}  // namespace corvane
