/*
 * Checks the conversions between UTF-8 and UTF-16 against an independent converter and against
 * hand-picked edge cases. Random code points are written as UTF-32LE, sent through the iconv
 * command line tool twice and read back, so both expected forms come from one source. All texts
 * share one file with a line feed after each, and splitting at those line feeds recovers them. The
 * other tests cover what random valid text cannot reach: the stop at a NUL and the
 * std::range_error for malformed input.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/core/utf.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

// Random text of valid code points from every encoding length, without NUL and line feeds.
std::vector<std::u32string> RandomTexts(int count) {
  // The fixed seed gives the same texts on each run, so a failure reported by its text index can
  // be repeated.
  std::mt19937 random(1113);
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<int> range(0, 3);
  // Each row is the range of one UTF-8 length, from one to four bytes. Picking the row first gives
  // the short forms a fair share; a single draw up to 0x10FFFF would nearly always give four
  // bytes.
  const char32_t limits[4][2] = {{1, 0x7F}, {0x80, 0x7FF}, {0x800, 0xFFFF}, {0x10000, 0x10FFFF}};
  std::vector<std::u32string> texts;
  for (int i = 0; i < count; ++i) {
    std::u32string text;
    for (int n = length(random); n > 0; --n) {
      const auto* limit = limits[range(random)];
      char32_t code = std::uniform_int_distribution<char32_t>(limit[0], limit[1])(random);
      // A line feed would split one text into two, and a surrogate has no valid UTF-8 form for
      // iconv to write.
      if (code == U'\n' || (code >= 0xD800 && code <= 0xDFFF)) code = U'x';
      text.push_back(code);
    }
    texts.push_back(text);
  }
  return texts;
}

std::string Utf32LeBytes(const std::u32string& text) {
  std::string bytes;
  for (const char32_t c : text) {
    // Lowest byte first: U+1F3B5 becomes B5 F3 01 00.
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<char>((c >> shift) & 0xFF));
  }
  return bytes;
}

std::u16string FromUtf16LeBytes(const std::string& bytes) {
  std::u16string text;
  // The unsigned casts prevent sign extension, which would turn a low byte of B5 into FFB5. The
  // bytes 3C D8 give the unit D83C.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return text;
}

// Returns only what a line feed ends, so "a\n\n" gives "a" and an empty line, with no extra entry
// for the end of the file.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (std::string::size_type end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// iconv makes the UTF-8 and UTF-16LE forms of the same random text; both directions must give
// exactly iconv's bytes.
TEST(Utf, ConversionsMatchIconvOnRandomText) {
  test::TempDir dir;
  const std::vector<std::u32string> texts = RandomTexts(3000);
  std::string input;
  for (const auto& text : texts) input += Utf32LeBytes(text + U"\n");
  test::WriteFile(dir / "in.utf32", input);
  ASSERT_EQ(test::Run("iconv -f UTF-32LE -t UTF-8 '" + (dir / "in.utf32") + "' > '" +
                      (dir / "out.utf8") + "'"),
            0);
  // The explicit LE in the target name keeps iconv from writing a byte order mark, which would end
  // up in the first text.
  ASSERT_EQ(test::Run("iconv -f UTF-8 -t UTF-16LE '" + (dir / "out.utf8") + "' > '" +
                      (dir / "out.utf16") + "'"),
            0);
  const std::vector<std::string> utf8 = SplitLines(test::ReadFile(dir / "out.utf8"));
  const std::u16string allUtf16 = FromUtf16LeBytes(test::ReadFile(dir / "out.utf16"));
  ASSERT_EQ(utf8.size(), texts.size());

  std::size_t start = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Surrogate units lie from D800 to DFFF, so a unit of 000A is a real line feed and never half
    // of a pair.
    const std::size_t end = allUtf16.find(u'\n', start);
    ASSERT_NE(end, std::u16string::npos);
    const std::u16string utf16 = allUtf16.substr(start, end - start);
    start = end + 1;
    ASSERT_EQ(Utf8ToUtf16(utf8[i]), utf16) << "text " << i;
    ASSERT_EQ(Utf16ToUtf8(utf16), utf8[i]) << "text " << i;
  }
}

TEST(Utf, EmptyTextAndTextUpToTheFirstNul) {
  EXPECT_EQ(Utf8ToUtf16(""), u"");
  EXPECT_EQ(Utf16ToUtf8(u""), "");
  // The explicit length keeps the NUL and the FF in the string. The FF is malformed, but it stands
  // after the NUL and so raises no error.
  EXPECT_EQ(Utf8ToUtf16(std::string("ab\0\xFF", 4)), u"ab");
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x8E\xB5"), u"\U0001F3B5");
  EXPECT_EQ(Utf16ToUtf8(u"\U0010FFFF"), "\xF4\x8F\xBF\xBF");
}

TEST(Utf, EveryMalformedUtf8FormThrowsWithCode1113) {
  const char* const malformed[] = {
      "\xFF",   // never a UTF-8 byte
      "a\x80",  // continuation without lead
      "\xC0\xAF",
      "\xC1\xBF",          // overlong two-byte forms
      "\xE0\x80\xAF",      // overlong three-byte form
      "\xF0\x80\x80\xAF",  // overlong four-byte form
      "\xED\xA0\x80",
      "\xED\xBF\xBF",      // encoded surrogates
      "\xF4\x90\x80\x80",  // U+110000
      "\xF5\x80\x80\x80",
      "\xF8\x88\x80\x80\x80",  // past the Unicode range
      "\xC3",
      "\xE2\x82",
      "\xF0\x9F\x8E",  // truncated at the end
      "\xE2\x82x",     // truncated before another character
  };
  for (const char* text : malformed) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    try {
      Utf8ToUtf16(text);
      ADD_FAILURE() << "no error";
    } catch (const std::range_error& error) {
      EXPECT_STREQ(error.what(), "Error 1113 occurred converting UTF-8 to UTF-16.");
    }
  }
}

TEST(Utf, LoneSurrogatesThrowWithCode1113) {
  const std::u16string malformed[] = {
      std::u16string(1, 0xD800), std::u16string(1, 0xDFFF), u"a" + std::u16string(1, 0xDC00),
      std::u16string(1, 0xD83C) + u"x", std::u16string{0xDC00, 0xD800}};
  for (const std::u16string& text : malformed) {
    try {
      Utf16ToUtf8(text);
      ADD_FAILURE() << "no error for " << text.size() << " units";
    } catch (const std::range_error& error) {
      EXPECT_STREQ(error.what(), "Error 1113 occurred converting UTF-16 to UTF-8.");
    }
  }
}

}  // namespace
}  // namespace corvane
