#pragma once
// Small text helpers: lower-casing, trimming and splitting. Neither depends on the C locale (a host
// may set one with other letters). Numbers as text are in number_text.h.

#include <string>
#include <vector>

namespace corvane {

// Lower-cases the ASCII letters of text in place; every other byte (UTF-8 included) stays.
void ToLower(std::string& text);

// The text without the blanks (space, tab, form feed, vertical tab, line feed, carriage return) at
// either end.
std::string TrimBlanks(const std::string& text);

// The pieces of text between occurrences of delimiter, searched left to right without overlap.
// Empty pieces are kept unless skipEmpty is set; an empty text gives no pieces. An empty
// delimiter gives the whole text as one piece.
std::vector<std::string> Split(const std::string& text, const std::string& delimiter,
                               bool skipEmpty);

}  // namespace corvane
