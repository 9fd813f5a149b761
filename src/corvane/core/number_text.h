#pragma once
// Numbers and hex digits as text, independent of the C locale a host may have set (its digits,
// white space and decimal separator): a point is always the decimal separator, so a comma-decimal
// locale writes and reads the same bytes. The one place that turns numbers into text and back for
// tags, sidecars, colours and URIs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// --- Integers ---

// Reads a signed integer the way strtoll does after a "0x"/"0X" prefix chooses base 16 (leading
// white space first, then optional sign; characters after the number are ignored). No result
// when no digit was read, on overflow, or outside the 32-bit range / [minimum, maximum].
std::optional<std::int32_t> ParseInt32(const std::string& text);
std::optional<std::int64_t> ParseInt64(const std::string& text, std::int64_t minimum,
                                       std::int64_t maximum);
// The same within 0 .. 4294967295 (counts, colour numbers).
std::optional<std::uint32_t> ParseUInt32(const std::string& text);
// An unsigned decimal number: leading white space, an optional "+", digits and nothing after them;
// none when it exceeds max.
std::optional<std::uint32_t> ParseUnsigned(std::string_view text, std::uint32_t max);

// --- Decimals ---

// The text that C's printf gives for "%.<decimals>f" in the C locale ("%f" by default).
std::string FormatFixed(double value, int decimals = 6);
// Appends the same text.
void AppendFixed(double value, int decimals, std::string& out);
// Reads a number in the manner of C's strtod in the C locale (leading white space, a sign,
// decimal or "0x" hexadecimal, "inf" and "nan") from the start of the text. The value when at
// least one character was read and no range error occurred; consumed tells how many were read.
std::optional<double> ParseDoublePrefix(std::string_view text, std::size_t* consumed = nullptr);
// The same, accepted only when the value is finite (a BPM, a gain); characters after it are
// ignored.
std::optional<double> ParseFiniteDouble(std::string_view text);
// A 32-bit float, read only when the whole text is the number.
std::optional<float> ParseFloat(std::string_view text);

// --- Hexadecimal ---

enum class HexLetters { kLower, kUpper };

// 0 to 15 for a hex digit of either case, -1 for anything else.
int HexDigitValue(char c);
// Two hex digits per byte.
void AppendHexByte(std::uint8_t byte, HexLetters letters, std::string& out);
std::string HexBytesText(const std::uint8_t* bytes, std::size_t size, HexLetters letters);
// The bytes of a text of hex digit pairs; none for an odd length or any other character.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text);
// The value in hex digits, at least minimumDigits of them (zeros in front).
std::string HexText(std::uint64_t value, int minimumDigits, HexLetters letters);
// strtoul in base 16: leading white space, a sign and a "0x" prefix (only when a digit follows)
// are accepted, reading stops at the first non-digit, a minus sign negates modulo 2^32, digits
// beyond 32 bits keep the low ones. Empty when no digit was read.
std::optional<std::uint32_t> ParseHex32(const std::string& text);

}  // namespace corvane
