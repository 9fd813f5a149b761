#pragma once
// Text forms of data values, written and read in the classic locale whatever the process locale:
// numbers in fixed notation with ten digits after the point, enumerations as the decimal text of
// their number, pairs as two texts joined by "|", lists as texts joined by "," (nothing escaped).
// Reading takes the longest number at the start of the text and ignores the rest.

#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvane/core/color.h"

namespace corvane::data {

// The text of a number that could not be formatted.
inline constexpr const char* kCannotSerialize = "Can't serialize!";

std::string ValueToText(bool value);  // "1" or "0"
std::string ValueToText(int value);
std::string ValueToText(unsigned value);
std::string ValueToText(double value);  // "120.0000000000"
inline std::string ValueToText(const std::string& value) { return value; }
std::string ValueToText(const Color& value);    // eight hex digits, no "#"
std::string ValueToText(const char*) = delete;  // would silently become a bool

bool ValueFromText(std::string_view text, bool& out);  // a number that is 0 or 1
bool ValueFromText(std::string_view text, int& out);
bool ValueFromText(std::string_view text, unsigned& out);
bool ValueFromText(std::string_view text, double& out);
inline bool ValueFromText(std::string_view text, std::string& out) {
  out.assign(text);
  return true;
}
bool ValueFromText(std::string_view text, Color& out);

// Cuts at every ","; pieces stay as cut, empty ones included ("" gives one empty piece).
std::vector<std::string> SplitList(std::string_view text);
std::string JoinList(const std::vector<std::string>& texts);

template <typename E, typename = std::enable_if_t<std::is_enum_v<E>>>
std::string EnumToText(E value) {
  return std::to_string(static_cast<long long>(value));
}

// Reads an int and stores it without checking that an enumerator has that number; a number that
// does not fit the enumeration's underlying type fails.
template <typename E, typename = std::enable_if_t<std::is_enum_v<E>>>
bool EnumFromText(std::string_view text, E& out) {
  int number = 0;
  if (!ValueFromText(text, number)) return false;
  using U = std::underlying_type_t<E>;
  const long long wide = number;
  if (wide < static_cast<long long>(std::numeric_limits<U>::min()) ||
      (wide > 0 && static_cast<unsigned long long>(wide) > std::numeric_limits<U>::max())) {
    return false;
  }
  out = static_cast<E>(static_cast<U>(number));
  return true;
}

template <typename E, typename = std::enable_if_t<std::is_enum_v<E>>>
std::string ValueToText(E value) {
  return EnumToText(value);
}
template <typename E, typename = std::enable_if_t<std::is_enum_v<E>>>
bool ValueFromText(std::string_view text, E& out) {
  return EnumFromText(text, out);
}

// A pair: "first|second", as in "60|1". Reading: the empty text is the pair of zero values; a
// text without "|" fails; the parts before and after the first "|" must both read.
template <typename A, typename B>
std::string ValueToText(const std::pair<A, B>& value) {
  return ValueToText(value.first) + "|" + ValueToText(value.second);
}
template <typename A, typename B>
bool ValueFromText(std::string_view text, std::pair<A, B>& out) {
  if (text.empty()) {
    out = std::pair<A, B>();
    return true;
  }
  const std::size_t bar = text.find('|');
  if (bar == std::string_view::npos) return false;
  std::pair<A, B> read;
  if (!ValueFromText(text.substr(0, bar), read.first)) return false;
  if (!ValueFromText(text.substr(bar + 1), read.second)) return false;
  out = std::move(read);
  return true;
}

// A list: the elements' texts joined by ","; the empty list is the empty text.
template <typename T>
std::string ValueToText(const std::vector<T>& values) {
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (auto&& value : values) texts.push_back(ValueToText(static_cast<const T&>(value)));
  return JoinList(texts);
}

// The empty text is the empty list; otherwise every piece is read and those that fail are dropped.
template <typename T>
bool ValueFromText(std::string_view text, std::vector<T>& out) {
  std::vector<T> read;
  if (!text.empty()) {
    for (const std::string& piece : SplitList(text)) {
      T element{};
      if (ValueFromText(piece, element)) read.push_back(std::move(element));
    }
  }
  out = std::move(read);
  return true;
}

}  // namespace corvane::data
