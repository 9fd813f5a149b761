/*
 * Converts a colour between hexadecimal text, HSV and component doubles. The text constructor
 * returns early on bad input, which leaves the default member values standing. Parsing and
 * printing both put red in the highest byte used and go down from there.
 */
#include "corvane/core/color.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "corvane/core/number_text.h"

namespace corvane {
namespace {

double ByteComponent(std::uint32_t n, int shift) { return ((n >> shift) & 0xffu) / 255.0; }

// Component times 255 cut toward zero, low 8 bits; values no integer can hold count as 0.
std::uint32_t ComponentByte(double component) {
  const double scaled = std::trunc(component * 255.0);
  // Written as a negated comparison so that NaN is caught too; the bound lies below 2^63, which
  // keeps the cast defined.
  if (!(std::fabs(scaled) < 9.0e18)) return 0;
  // The mask wraps rather than clamps: 1.5 scales to 382 and gives 126.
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
  // Hue 1 would otherwise land in sector 6, which no branch below covers.
  const double h = hue == 1.0 ? 0.0 : hue * 6.0;
  const double i = std::floor(h);
  // For hue 0.25, h is 1.5, so i is 1 and f is 0.5; at full saturation and value q is 0.5 and the
  // colour is (0.5, 1, 0).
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
  return HexText(n, 8, HexLetters::kLower);
}

}  // namespace corvane
