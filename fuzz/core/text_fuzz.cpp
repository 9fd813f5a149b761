// Text conversions on arbitrary bytes: no crash, and every conversion that succeeds round-trips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "corvane/core/number_text.h"
#include "corvane/core/percent_encoding.h"
#include "corvane/core/text.h"
#include "corvane/core/utf.h"

// Runs one input through the percent, number, split and UTF conversions in turn. A
// std::range_error from a UTF conversion counts as a refusal and skips that round-trip check,
// while any other exception ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (corvane::PercentDecode(corvane::PercentEncode(text)) != text) std::abort();
  corvane::PercentDecode(text);
  corvane::ParseInt32(text);
  corvane::ParseInt64(text, -5, 5);
  corvane::Split(text, "/", size % 2 == 0);
  try {
    const std::u16string wide = corvane::Utf8ToUtf16(text);
    // Only the text before the first NUL is expected back: "a\0b" must return as "a".
    if (corvane::Utf16ToUtf8(wide) != std::string(text.c_str())) std::abort();
  } catch (const std::range_error&) {
  }
  std::u16string units(size / 2, u'\0');
  // Pairs bytes low first, so 0x41 0x00 gives u'A'; an odd last byte is left out.
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  try {
    const std::string narrow = corvane::Utf16ToUtf8(units);
    if (corvane::Utf8ToUtf16(narrow) != std::u16string(units.c_str())) std::abort();
  } catch (const std::range_error&) {
  }
  return 0;
}
