#pragma once
// The system's colour value: red, green, blue and alpha as doubles 0..1, with its hexadecimal text
// form (eight lower-case digits RRGGBBAA, no "#") and construction from bytes, HSV and text.

#include <cstdint>
#include <string>

namespace corvane {

struct Color {
  // Opaque magenta: the colour made without values, and the answer where no valid colour exists.
  constexpr Color() = default;
  // Each byte divided by 255, opaque.
  constexpr Color(std::uint8_t r, std::uint8_t g, std::uint8_t b)
      : red(r / 255.0), green(g / 255.0), blue(b / 255.0), alpha(1.0) {}
  // Six hexadecimal digits RRGGBB (opaque) or eight RRGGBBAA; any other length, or a text that
  // begins with no hexadecimal digit, gives opaque magenta.
  explicit Color(const std::string& text);

  // Hue, saturation and value nominally 0..1; a hue of exactly 1 counts as 0, a hue outside 0..1
  // gives black. Alpha is taken as given.
  static Color FromHsv(double hue, double saturation, double value, double alpha);

  // Eight lower-case hexadecimal digits: each component times 255, cut toward zero, low 8 bits.
  std::string ToHexString() const;

  bool operator==(const Color& other) const {
    return red == other.red && green == other.green && blue == other.blue && alpha == other.alpha;
  }
  bool operator!=(const Color& other) const { return !(*this == other); }

  double red = 1.0;
  double green = 0.0;
  double blue = 1.0;
  double alpha = 1.0;
};

}  // namespace corvane
