#pragma once
// Reading the number texts of the XML sidecar, independent of the C locale: the C library's
// conversions (strtod, strtof, strtoll after a "0x" prefix) with the sidecar's limits, and the
// colour as one number.

#include <cstdint>
#include <optional>
#include <string>

#include "corvane/core/color.h"

namespace corvane::metadata {

// Accepted when a number was read, without range error and within the type's finite range;
// leading white space is skipped and characters after the number are ignored.
std::optional<double> ParseDoubleText(const char* text);
std::optional<float> ParseFloatText(const char* text);
// strtoll's reading, "0x"/"0X" choosing base 16, within the signed or unsigned 32-bit range.
std::optional<std::int32_t> ParseSignedText(const char* text);
std::optional<std::uint32_t> ParseUnsignedText(const char* text);

// A colour as the number R * 65536 + G * 256 + B, each component cut to a byte (not rounded).
std::uint32_t ColourToNumber(const Color& colour);
Color ColourFromNumber(std::uint32_t number);

}  // namespace corvane::metadata
