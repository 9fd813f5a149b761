#pragma once
// Colours in the markers blobs: the byte 00 followed by red, green and blue bytes; alpha is not
// stored.

#include <cstdint>

#include "corvane/core/color.h"
#include "corvane/metadata/blobs/bytes.h"

namespace corvane::metadata {

// Appends 00 and round(component x 255) (halves away from zero), low byte, for red, green and
// blue. A component that is not a finite number writes 0.
void WriteColour(const Color& colour, Bytes& out);
// Skips one byte if any remains, then reads red, green and blue (a missing byte reads as 0 and
// does not move the cursor) as byte / 255; alpha 1.
Color ReadColour(const std::uint8_t*& cursor, const std::uint8_t* end);

}  // namespace corvane::metadata
