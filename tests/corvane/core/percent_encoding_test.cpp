/*
 * Compares percent encoding and decoding with Python's urllib on random byte strings, then fixes a
 * few cases by hand. The strings go to the script as hex, one per line, and come back as a line
 * with the encoded and the decoded form, also in hex. Results are matched to inputs by line order
 * alone, so the script must print one line for each string.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "corvane/core/percent_encoding.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

// Two digits for each byte, so line breaks and zero bytes survive a file that is read line by
// line.
std::string ToHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    // Plain char may be signed; without the cast a byte such as 0xC3 would shift to a negative
    // index.
    const auto b = static_cast<unsigned char>(c);
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 15]);
  }
  return hex;
}

// Random byte strings; about half are drawn from "%", hex digits and a few others, so that
// well-formed and malformed escapes are common.
std::vector<std::string> RandomByteStrings(int count) {
  // The fixed seed repeats the same strings on each run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(3986);
  std::uniform_int_distribution<int> length(0, 24);
  std::uniform_int_distribution<int> byte(0, 255);
  // Three of the 30 characters are "%", so about one in ten drawn starts a possible escape. The
  // letters g, z and Z make malformed ones.
  const std::string escapeish = "%%%0123456789abcdefABCDEFgzZ/ ";
  std::uniform_int_distribution<std::size_t> pick(0, escapeish.size() - 1);
  std::vector<std::string> strings;
  for (int i = 0; i < count; ++i) {
    std::string s;
    const bool escapes = i % 2 == 0;
    for (int n = length(random); n > 0; --n)
      s.push_back(escapes ? escapeish[pick(random)] : static_cast<char>(byte(random)));
    strings.push_back(s);
  }
  return strings;
}

// Python's quote(b, safe='') and unquote_to_bytes are the reference on the same strings.
TEST(PercentEncoding, MatchesPythonOnRandomBytes) {
  test::TempDir dir;
  const std::vector<std::string> strings = RandomByteStrings(5000);
  std::string input;
  for (const std::string& s : strings) input += ToHex(s) + "\n";
  test::WriteFile(dir / "in.txt", input);
  test::WriteFile(dir / "ref.py",
                  "import sys, urllib.parse\n"
                  "for line in open(sys.argv[1]):\n"
                  "    b = bytes.fromhex(line.strip())\n"
                  "    print(urllib.parse.quote(b, safe='').encode().hex(),"
                  " urllib.parse.unquote_to_bytes(b).hex())\n");
  ASSERT_EQ(test::Run("/usr/bin/python3 '" + (dir / "ref.py") + "' '" + (dir / "in.txt") + "' > '" +
                      (dir / "out.txt") + "'"),
            0);
  const std::string output = test::ReadFile(dir / "out.txt");
  std::size_t start = 0;
  for (std::size_t i = 0; i < strings.size(); ++i) {
    const std::size_t end = output.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    // An empty string comes back as a line holding just the blank; both halves are then empty and
    // still compare correctly.
    const std::size_t blank = line.find(' ');
    ASSERT_EQ(ToHex(PercentEncode(strings[i])), line.substr(0, blank)) << ToHex(strings[i]);
    // The decoder gets the raw string, not the encoder's result, so malformed escapes reach it
    // too.
    ASSERT_EQ(ToHex(PercentDecode(strings[i])), line.substr(blank + 1)) << ToHex(strings[i]);
  }
}

TEST(PercentEncoding, KeepsExtraCharactersAndDecodesEitherCase) {
  EXPECT_EQ(PercentEncode("a b/\xC3\xBC"), "a%20b%2F%C3%BC");
  EXPECT_EQ(PercentEncode("-._~AZaz09"), "-._~AZaz09");
  // The second argument names characters to leave as they are, beyond the unreserved ones.
  EXPECT_EQ(PercentEncode("x=y&z", "="), "x=y%26z");
  EXPECT_EQ(PercentDecode("%4a%4A%zz%4"), "JJ%zz%4");
  EXPECT_EQ(PercentDecode("%"), "%");
  // The first "%" has no two hex digits after it and stays; decoding resumes at the very next
  // character, so "%41" still becomes "A".
  EXPECT_EQ(PercentDecode("%%41"), "%A");
  EXPECT_EQ(PercentDecode("%00"), std::string(1, '\0'));
}

}  // namespace
}  // namespace corvane
