/*
 * Maps colour components between doubles, where 1.0 is full strength, and single bytes, four bytes
 * to a colour.
 */
#include "corvane/metadata/blobs/colour_bytes.h"

#include <cmath>

namespace corvane::metadata {

namespace {

std::uint8_t ComponentByte(double component) {
  const double scaled = std::round(component * 255);
  // Only finite values in range convert to an integer safely; others have no meaningful byte.
  if (!(std::fabs(scaled) < 9.2e18)) return 0;
  // The detour through 64 bits makes a component out of range wrap to its low byte: 1.01 scales to
  // 258 and is stored as 2.
  return static_cast<std::uint8_t>(static_cast<std::int64_t>(scaled));
}

double ComponentOf(const std::uint8_t*& cursor, const std::uint8_t* end) {
  if (cursor >= end) return 0;
  return *cursor++ / 255.0;
}

}  // namespace

void WriteColour(const Color& colour, Bytes& out) {
  out.push_back(0);
  out.push_back(ComponentByte(colour.red));
  out.push_back(ComponentByte(colour.green));
  out.push_back(ComponentByte(colour.blue));
}

Color ReadColour(const std::uint8_t*& cursor, const std::uint8_t* end) {
  // The leading byte is passed over whatever its value.
  if (cursor < end) ++cursor;
  Color colour;
  colour.red = ComponentOf(cursor, end);
  colour.green = ComponentOf(cursor, end);
  colour.blue = ComponentOf(cursor, end);
  colour.alpha = 1.0;
  return colour;
}

}  // namespace corvane::metadata
