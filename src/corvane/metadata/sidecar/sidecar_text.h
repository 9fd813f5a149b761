#pragma once
// Reading the number texts of the XML sidecar's elements through the locale-independent number
// text of core, with the sidecar's limits, and the colour as one number.

#include <cstdint>
#include <optional>
#include <string>

#include "corvane/core/color.h"

namespace corvane::metadata {

// The texts of elements, which may be missing (null): none then. Accepted when a number was read,
// without range error and within the type's finite range; leading white space is skipped and
// characters after the number are ignored (see corvane/core/number_text.h).
std::optional<double> ParseDoubleElement(const char* text);
std::optional<float> ParseFloatElement(const char* text);
// strtoll's reading, "0x"/"0X" choosing base 16, within the signed or unsigned 32-bit range.
std::optional<std::int32_t> ParseSignedElement(const char* text);
std::optional<std::uint32_t> ParseUnsignedElement(const char* text);

// A colour as the number R * 65536 + G * 256 + B, each component cut to a byte (not rounded).
std::uint32_t ColourToNumber(const Color& colour);
Color ColourFromNumber(std::uint32_t number);

}  // namespace corvane::metadata
