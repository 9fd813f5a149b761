/*
 * Byte-wise helpers without shared state; blanks and letters are compared as fixed ASCII
 * characters, so no locale setting can change a result.
 */
#include "corvane/core/text.h"

namespace corvane {

void ToLower(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

std::string TrimBlanks(const std::string& text) {
  static const char kBlanks[] = " \t\f\v\n\r";
  const std::string::size_type first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return {};
  // A non-blank character exists here, so the search from the end finds one too: " ab " gives
  // first 1, last 2 and a length of 2.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::vector<std::string> Split(const std::string& text, const std::string& delimiter,
                               bool skipEmpty) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (delimiter.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  std::string::size_type start = 0;
  while (true) {
    const std::string::size_type found = text.find(delimiter, start);
    const std::string::size_type end = found == std::string::npos ? text.size() : found;
    // "a,,b" gives "a", "" and "b", or just "a" and "b" with skipEmpty.
    if (end > start || !skipEmpty) pieces.push_back(text.substr(start, end - start));
    if (found == std::string::npos) break;
    start = found + delimiter.size();
  }
  return pieces;
}

}  // namespace corvane
