#include "corvane/core/color.h"

#include <cmath>
#include <cstdint>
#include <optional>

namespace corvane {
namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The standard text-to-unsigned conversion in base 16, written out so that it does not depend on
// the locale: leading white space, a sign and a "0x" prefix are accepted, reading stops at the first
// non-digit, a minus sign negates modulo 2^32. Empty when no digit was read.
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

double ByteComponent(std::uint32_t n, int shift) { return ((n >> shift) & 0xffu) / 255.0; }

// Component times 255 cut toward zero, low 8 bits; values no integer can hold count as 0.
std::uint32_t ComponentByte(double component) {
  const double scaled = std::trunc(component * 255.0);
  if (!(std::fabs(scaled) < 9.0e18)) return 0;
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(scaled) & 0xff);
}

}  // namespace

Color::Color(const std::string& text) {
  if (text.size() != 8 && text.size() != 6) return;
  const std::optional<std::uint32_t> n = ParseHex32(text);
  if (!n) return;
  if (text.size() == 8) {
    red = ByteComponent(*n, 24);
    green = ByteComponent(*n, 16);
    blue = ByteComponent(*n, 8);
    alpha = ByteComponent(*n, 0);
  } else {
    red = ByteComponent(*n, 16);
    green = ByteComponent(*n, 8);
    blue = ByteComponent(*n, 0);
    alpha = 1.0;
  }
}

Color Color::FromHsv(double hue, double saturation, double value, double alpha) {
  const double h = hue == 1.0 ? 0.0 : hue * 6.0;
  const double i = std::floor(h);
  const double f = h - i;
  const double p = (1.0 - saturation) * value;
  const double q = (1.0 - f * saturation) * value;
  const double t = (1.0 - (1.0 - f) * saturation) * value;
  Color c;
  c.alpha = alpha;
  // A hue outside 0..1 (or NaN) fails every test below and gives black.
  if (h >= 0.0 && h < 1.0) {
    c.red = value, c.green = t, c.blue = p;
  } else if (h >= 1.0 && h < 2.0) {
    c.red = q, c.green = value, c.blue = p;
  } else if (h >= 2.0 && h < 3.0) {
    c.red = p, c.green = value, c.blue = t;
  } else if (h >= 3.0 && h < 4.0) {
    c.red = p, c.green = q, c.blue = value;
  } else if (h >= 4.0 && h < 5.0) {
    c.red = t, c.green = p, c.blue = value;
  } else if (h >= 5.0 && h < 6.0) {
    c.red = value, c.green = p, c.blue = q;
  } else {
    c.red = 0.0, c.green = 0.0, c.blue = 0.0;
  }
  return c;
}

std::string Color::ToHexString() const {
  const std::uint32_t n = ComponentByte(red) << 24 | ComponentByte(green) << 16 |
                          ComponentByte(blue) << 8 | ComponentByte(alpha);
  static const char kDigits[] = "0123456789abcdef";
  std::string text(8, '0');
  for (int i = 0; i < 8; ++i) text[7 - i] = kDigits[(n >> (4 * i)) & 0xfu];
  return text;
}

}  // namespace corvane
