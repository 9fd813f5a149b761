/*
 * Checks colours stored as four bytes: one that carries no colour, then red, green and blue scaled
 * from 0..1 to 0..255. Writing appends to a buffer, while reading moves a cursor and makes do with
 * the bytes that remain.
 */
#include <gtest/gtest.h>

#include <limits>

#include "corvane/metadata/blobs/colour_bytes.h"
#include "hex.h"

namespace corvane::metadata {
namespace {

using test::Hex;

Color Rgba(double r, double g, double b, double a = 1) {
  Color c;
  c.red = r;
  c.green = g;
  c.blue = b;
  c.alpha = a;
  return c;
}

// Scaling 0.5 gives 127.5, which rounds to 128 or 80 in hex. 2.0 gives 510, or 1fe, of which only
// fe is stored, and -1/255 gives -1, stored as ff. NaN and infinity become 00.
TEST(ColourBytes, Writing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    Color colour;
    const char* bytes;
  } cases[] = {
      {"half rounds away from zero", Rgba(1.0, 0.5, 0.0), "00 ff 80 00"},
      {"alpha not stored", Rgba(0.2, 0.4, 0.6, 0.0), "00 33 66 99"},
      {"bytes back", Color(18, 52, 86), "00 12 34 56"},
      {"out of range keeps the low byte", Rgba(2.0, -1.0 / 255, 0), "00 fe ff 00"},
      {"not a number", Rgba(nan, 1, std::numeric_limits<double>::infinity()), "00 00 ff 00"},
  };
  for (const auto& c : cases) {
    Bytes out;
    WriteColour(c.colour, out);
    EXPECT_EQ(out, Hex(c.bytes)) << c.name;
  }
}

TEST(ColourBytes, Reading) {
  const struct {
    const char* name;
    const char* bytes;
    Color colour;
    // Counts only bytes that were there: "00 ff 80" moves the cursor by 3, and the absent blue
    // reads as 0.
    std::size_t consumed;
  } cases[] = {
      {"whole", "00 ff 80 00", Rgba(1.0, 128 / 255.0, 0.0), 4},
      {"first byte skipped whatever it is", "7f 01 02 03 04", Rgba(1 / 255.0, 2 / 255.0, 3 / 255.0),
       4},
      {"blue missing", "00 ff 80", Rgba(1.0, 128 / 255.0, 0.0), 3},
      {"only the skipped byte", "00", Rgba(0, 0, 0), 1},
      {"nothing", "", Rgba(0, 0, 0), 0},
  };
  for (const auto& c : cases) {
    const Bytes bytes = Hex(c.bytes);
    const std::uint8_t* cursor = bytes.data();
    EXPECT_EQ(ReadColour(cursor, bytes.data() + bytes.size()), c.colour) << c.name;
    EXPECT_EQ(static_cast<std::size_t>(cursor - bytes.data()), c.consumed) << c.name;
  }
}

}  // namespace
}  // namespace corvane::metadata
