#pragma once
// The variant form of each data-value type and the conversions from a variant that "SetData",
// loading and the interface's bindings accept. Types without an alternative of their own travel
// as strings in their text form. A conversion that fails leaves the output untouched.

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvane/data/data_variant.h"
#include "corvane/data/number_conversion.h"
#include "corvane/data/value_text.h"

namespace corvane::data {

inline Variant ValueToVariant(bool value) { return Variant(value); }
inline Variant ValueToVariant(int value) { return Variant(value); }
inline Variant ValueToVariant(unsigned value) { return Variant(value); }
inline Variant ValueToVariant(double value) { return Variant(value); }
inline Variant ValueToVariant(const std::string& value) { return Variant(value); }
inline Variant ValueToVariant(const Color& value) { return Variant(value); }
inline Variant ValueToVariant(const std::vector<std::string>& value) { return Variant(value); }
inline Variant ValueToVariant(const std::vector<int>& value) { return Variant(value); }
inline Variant ValueToVariant(const std::vector<double>& value) { return Variant(value); }
Variant ValueToVariant(const char*) = delete;

// bool only.
bool ValueFromVariant(const Variant& variant, bool& out);
// int; a double truncated toward zero (out of range gives -2147483648).
bool ValueFromVariant(const Variant& variant, int& out);
// unsigned; an int as its 32-bit pattern; a double truncated and reduced to its low 32 bits.
bool ValueFromVariant(const Variant& variant, unsigned& out);
// double; an int (an unsigned is not accepted).
bool ValueFromVariant(const Variant& variant, double& out);
// string only.
bool ValueFromVariant(const Variant& variant, std::string& out);
// a Color, or a string of "#" followed by the colour's hex text.
bool ValueFromVariant(const Variant& variant, Color& out);
// a list of strings; the empty list; a string read as list text.
bool ValueFromVariant(const Variant& variant, std::vector<std::string>& out);
// a list of ints; a list of doubles, each truncated toward zero; the empty list; a string.
bool ValueFromVariant(const Variant& variant, std::vector<int>& out);
// a list of doubles or of ints; the empty list; a string.
bool ValueFromVariant(const Variant& variant, std::vector<double>& out);

// Enumerations: a string of the decimal text (a number is not accepted); no range check.
template <typename E, typename = std::enable_if_t<std::is_enum_v<E>>>
Variant ValueToVariant(E value) {
  return Variant(EnumToText(value));
}
template <typename E, typename = std::enable_if_t<std::is_enum_v<E>>>
bool ValueFromVariant(const Variant& variant, E& out) {
  const std::string* text = variant.GetIfString();
  return text != nullptr && EnumFromText(*text, out);
}

// Pairs (the MIDI note with its flag, regions): a string of the pair text.
template <typename A, typename B>
Variant ValueToVariant(const std::pair<A, B>& value) {
  return Variant(ValueToText(value));
}
template <typename A, typename B>
bool ValueFromVariant(const Variant& variant, std::pair<A, B>& out) {
  const std::string* text = variant.GetIfString();
  return text != nullptr && ValueFromText(*text, out);
}

// Other lists: lists of enumerations as lists of decimal strings, anything else (regions) as a
// string of the list text. Both accept the empty list and a string of the list text; lists of
// enumerations also accept a list of strings, all of which must be codes.
template <typename T>
Variant ValueToVariant(const std::vector<T>& values) {
  if constexpr (std::is_enum_v<T>) {
    std::vector<std::string> texts;
    texts.reserve(values.size());
    for (const T& value : values) texts.push_back(EnumToText(value));
    return Variant(std::move(texts));
  } else {
    return Variant(ValueToText(values));
  }
}
template <typename T>
bool ValueFromVariant(const Variant& variant, std::vector<T>& out) {
  if (variant.Is<empty_vector>()) {
    out.clear();
    return true;
  }
  if (const std::string* text = variant.GetIfString()) return ValueFromText(*text, out);
  if constexpr (std::is_enum_v<T>) {
    if (const auto* texts = variant.GetIf<std::vector<std::string>>()) {
      // One element that is no code refuses the whole list.
      std::vector<T> read;
      for (const std::string& text : *texts) {
        T value{};
        if (!EnumFromText(text, value)) return false;
        read.push_back(value);
      }
      out = std::move(read);
      return true;
    }
  }
  return false;
}

}  // namespace corvane::data
