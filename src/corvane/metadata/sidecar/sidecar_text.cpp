/*
 * Converts element texts to numbers, giving no value for a null or refused text, and packs a
 * colour into 24 bits and back.
 */
#include "corvane/metadata/sidecar/sidecar_text.h"

#include <cmath>
#include <limits>

#include "corvane/core/number_text.h"

namespace corvane::metadata {

std::optional<double> ParseDoubleElement(const char* text) {
  if (text == nullptr) return std::nullopt;
  return ParseFiniteDouble(text);
}

std::optional<float> ParseFloatElement(const char* text) {
  const auto value = ParseDoubleElement(text);
  // Checked while still a double, since casting a value beyond float's range is undefined; 1e39
  // gives none.
  if (!value || std::fabs(*value) > std::numeric_limits<float>::max()) return std::nullopt;
  return static_cast<float>(*value);
}

std::optional<std::int32_t> ParseSignedElement(const char* text) {
  if (text == nullptr) return std::nullopt;
  return ParseInt32(text);
}

std::optional<std::uint32_t> ParseUnsignedElement(const char* text) {
  if (text == nullptr) return std::nullopt;
  return ParseUInt32(text);
}

std::uint32_t ColourToNumber(const Color& colour) {
  auto toByte = [](double component) -> std::uint32_t {
    const double scaled = component * 255.0;
    if (!(scaled > 0.0)) return 0;  // NaN too
    // 0.5 scales to 127.5 and is cut to 127; testing the upper bound first keeps the cast in
    // range.
    return scaled >= 255.0 ? 255u : static_cast<std::uint32_t>(scaled);
  };
  return toByte(colour.red) << 16 | toByte(colour.green) << 8 | toByte(colour.blue);
}

// Bits above the low 24 are dropped: 0x01FF8000 gives 255, 128, 0.
Color ColourFromNumber(std::uint32_t number) {
  return Color(static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 8),
               static_cast<std::uint8_t>(number));
}

}  // namespace corvane::metadata
