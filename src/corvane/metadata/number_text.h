#pragma once
// Number text in tags, independent of the locale a host may have set: a point is always the
// decimal separator, so a comma-decimal locale writes and reads the same bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::metadata {

// The text that C's printf gives for "%.<decimals>f" in the C locale.
std::string FormatFixed(double value, int decimals);
// Appends the same text.
void AppendFixed(double value, int decimals, std::string& out);

// Reads a number in the manner of C's strtod in the C locale (leading white space, a sign,
// decimal or "0x" hexadecimal, "inf" and "nan") from the start of the text. The value when at
// least one character was read and no range error occurred; consumed tells how many were read.
std::optional<double> ParseDoublePrefix(std::string_view text, std::size_t* consumed = nullptr);
// The same as a 32-bit float, read only when the whole text is the number.
std::optional<float> ParseFloat(std::string_view text);
// An unsigned decimal number: leading white space, an optional "+", digits and nothing after them;
// none when it exceeds max.
std::optional<std::uint32_t> ParseUnsigned(std::string_view text, std::uint32_t max);

}  // namespace corvane::metadata
