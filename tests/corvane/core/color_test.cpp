/*
 * Checks a color held as four doubles, nominally from 0 to 1, against what it is made from (bytes,
 * hex text, or hue, saturation and value) and against the hex text it prints. One helper compares
 * the components within the few last-place units gtest allows for doubles; the round trip through
 * text uses the type's own equality. Expected values are worked by hand, except that a Python
 * script also supplies a reference for the hue conversion, passed through files in a temporary
 * directory.
 */
#include "corvane/core/color.h"

#include <gtest/gtest.h>

#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvane {
namespace {

// Failures are reported at the lines in here, not at the caller's, so callers that loop add a
// trace of their own.
void ExpectColor(const Color& c, double red, double green, double blue, double alpha) {
  EXPECT_DOUBLE_EQ(c.red, red);
  EXPECT_DOUBLE_EQ(c.green, green);
  EXPECT_DOUBLE_EQ(c.blue, blue);
  EXPECT_DOUBLE_EQ(c.alpha, alpha);
}

TEST(Color, MadeWithoutValuesIsOpaqueMagenta) { ExpectColor(Color(), 1, 0, 1, 1); }

TEST(Color, BytesAreDividedBy255AndOpaque) {
  ExpectColor(Color(255, 128, 0), 1, 128 / 255.0, 0, 1);
}

// The text is read as one number, not pair by pair, so a number cut short lands in the low bytes.
// "ff00zz80" is read as 0xff00, which over eight digits is 0000ff00: blue ff, alpha 00.
TEST(Color, TextOfEightOrSixDigits) {
  struct Case {
    const char* text;
    double red, green, blue, alpha;
  };
  const Case cases[] = {
      {"ff000080", 1, 0, 0, 128 / 255.0},
      {"00FF00", 0, 1, 0, 1},
      {"01234567", 0x01 / 255.0, 0x23 / 255.0, 0x45 / 255.0, 0x67 / 255.0},
      {"aBcDeF", 0xab / 255.0, 0xcd / 255.0, 0xef / 255.0, 1},
      // Reading stops at the first non-digit: the digits before it make the number.
      {"12zz56", 0, 0, 0x12 / 255.0, 1},
      {"ff00zz80", 0, 0, 1, 0},
      // White space, a sign and a "0x" prefix are part of the standard conversion.
      {"0x00ff", 0, 0, 1, 1},
      {"  00ff", 0, 0, 1, 1},
      {"+000ff", 0, 0, 1, 1},
      {"-00001", 1, 1, 1, 1},  // -1 modulo 2^32, low 24 bits
      {"0xzz00", 0, 0, 0, 1},  // "0x" without a digit after it: the "0" alone is read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ExpectColor(Color(std::string(c.text)), c.red, c.green, c.blue, c.alpha);
  }
}

// The length alone rules out "#00ff00" with its seven characters; "#00ff0" has six, but no digit
// can be read at its start.
TEST(Color, OtherLengthsAndUnreadableTextsAreOpaqueMagenta) {
  for (const char* text : {"", "#00ff00", "#00ff0080", "fff", "00ff00ff00", "zz0000", "zzzzzzzz",
                           "      ", "-xffff", "#00ff0"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Color(std::string(text)), Color());
  }
}

TEST(Color, HexStringTruncatesEachComponentTimes255) {
  EXPECT_EQ(Color(std::string("ff000080")).ToHexString(), "ff000080");
  EXPECT_EQ(Color(std::string("00FF00")).ToHexString(), "00ff00ff");
  EXPECT_EQ(Color().ToHexString(), "ff00ffff");
  Color c;
  c.red = 0.5, c.green = 0.2, c.blue = 1.0, c.alpha = 1.0;
  // 0.5 * 255 is 127.5, cut to 127 or 7f, where rounding would give 80.
  EXPECT_EQ(c.ToHexString(), "7f33ffff");
  c.red = 0.0, c.green = 0.999, c.blue = 0.004, c.alpha = 0.0;
  EXPECT_EQ(c.ToHexString(), "00fe0100");
  // Out-of-range components keep their low 8 bits; nothing undefined for NaN or infinity.
  c.red = 2.0, c.green = -1.0, c.blue = std::numeric_limits<double>::quiet_NaN();
  c.alpha = std::numeric_limits<double>::infinity();
  // 2.0 gives 510 or 0x1fe, whose low byte is fe; -1.0 gives -255, whose low byte is 01.
  EXPECT_EQ(c.ToHexString(), "fe010000");
}

// Printing truncates, so a byte divided by 255 and multiplied back must not fall even slightly
// below itself, or it would come out one lower.
TEST(Color, EveryByteSurvivesTextRoundTrip) {
  for (int v = 0; v < 256; ++v) {
    const auto b = static_cast<std::uint8_t>(v);
    const Color c(b, static_cast<std::uint8_t>(255 - v), b);
    EXPECT_EQ(Color(c.ToHexString()), c) << v;
  }
}

// Hue 1 closes the circle and equals hue 0, while hues outside 0 to 1 and NaN give black with the
// alpha kept. Hue 0.25 is 1.5 sixths of the circle, halfway from yellow to green, hence red 0.5.
TEST(Color, HsvSectorsAndHueOne) {
  ExpectColor(Color::FromHsv(0, 1, 1, 1), 1, 0, 0, 1);
  ExpectColor(Color::FromHsv(1, 1, 1, 1), 1, 0, 0, 1);
  ExpectColor(Color::FromHsv(1.0 / 3.0, 1, 1, 1), 0, 1, 0, 1);
  ExpectColor(Color::FromHsv(0.5, 0, 0.8, 1), 0.8, 0.8, 0.8, 1);
  ExpectColor(Color::FromHsv(0.25, 1, 1, 0.5), 0.5, 1, 0, 0.5);
  ExpectColor(Color::FromHsv(-0.1, 1, 1, 0.25), 0, 0, 0, 0.25);
  ExpectColor(Color::FromHsv(1.5, 1, 1, 1), 0, 0, 0, 1);
  ExpectColor(Color::FromHsv(std::numeric_limits<double>::quiet_NaN(), 1, 1, 1), 0, 0, 0, 1);
}

// Python's colorsys.hsv_to_rgb is the reference: the same values on a grid and at random points.
TEST(Color, HsvAgreesWithPythonColorsys) {
  test::TempDir dir;
  const std::string script = dir / "hsv.py";
  const std::string output = dir / "hsv.txt";
  // Python's repr prints a double with enough digits to read back the same value, so both sides
  // convert identical inputs.
  test::WriteFile(script, R"(import colorsys, random
random.seed(5)
points = [(h / 24.0, s / 4.0, v / 4.0) for h in range(24) for s in range(5) for v in range(5)]
points += [(random.random(), random.random(), random.random()) for _ in range(2000)]
for h, s, v in points:
    r, g, b = colorsys.hsv_to_rgb(h, s, v)
    print(repr(h), repr(s), repr(v), repr(r), repr(g), repr(b))
)");
  ASSERT_EQ(test::Run("/usr/bin/python3 " + script + " > " + output), 0);
  std::istringstream in(test::ReadFile(output));
  in.imbue(std::locale::classic());
  int count = 0;
  double h, s, v, r, g, b;
  while (in >> h >> s >> v >> r >> g >> b) {
    const Color c = Color::FromHsv(h, s, v, 0.75);
    ASSERT_NEAR(c.red, r, 1e-12) << h << " " << s << " " << v;
    ASSERT_NEAR(c.green, g, 1e-12) << h << " " << s << " " << v;
    ASSERT_NEAR(c.blue, b, 1e-12) << h << " " << s << " " << v;
    ASSERT_EQ(c.alpha, 0.75);
    ++count;
  }
  // The read loop also ends at a line it can't parse; the count proves that all 24 * 5 * 5 grid
  // points and 2000 random ones were compared.
  EXPECT_EQ(count, 24 * 25 + 2000);
}

}  // namespace
}  // namespace corvane
