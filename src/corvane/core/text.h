#pragma once
// Small text helpers: lower-casing, splitting and integer parsing. None depends on the C locale
// (a host may set one with other letters or digits).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// Lower-cases the ASCII letters of text in place; every other byte (UTF-8 included) stays.
void ToLower(std::string& text);

// The pieces of text between occurrences of delimiter, searched left to right without overlap.
// Empty pieces are kept unless skipEmpty is set; an empty text gives no pieces. An empty
// delimiter gives the whole text as one piece.
std::vector<std::string> Split(const std::string& text, const std::string& delimiter,
                               bool skipEmpty);

// Reads a signed integer the way strtoll does after a "0x"/"0X" prefix chooses base 16 (leading
// white space first, then optional sign; characters after the number are ignored). No result
// when no digit was read, on overflow, or outside the 32-bit range / [minimum, maximum].
std::optional<std::int32_t> ParseInt32(const std::string& text);
std::optional<std::int64_t> ParseInt64(const std::string& text, std::int64_t minimum,
                                       std::int64_t maximum);

}  // namespace corvane
