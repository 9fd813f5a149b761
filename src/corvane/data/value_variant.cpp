/*
 * Fills typed values from a variant by trying its possible alternatives in a fixed order: the
 * exact type first, then the numeric or element-wise conversions, then the empty list or list
 * text. Each overload chains these attempts with ||, so the first that matches writes the output
 * and the rest are not tried.
 */
#include "corvane/data/value_variant.h"

namespace corvane::data {
namespace {

// Stores the variant's From alternative, converted, when it holds one.
template <typename From, typename To, typename Convert>
bool TakeIf(const Variant& variant, To& out, Convert convert) {
  const From* value = variant.GetIf<From>();
  if (value == nullptr) return false;
  out = convert(*value);
  return true;
}

// Same-type form. The call below passes three arguments, so it picks the converting overload and
// does not recurse.
template <typename T>
bool TakeIf(const Variant& variant, T& out) {
  return TakeIf<T>(variant, out, [](const T& value) { return value; });
}

// The empty list, or a string read as list text.
template <typename T>
bool TakeEmptyOrText(const Variant& variant, std::vector<T>& out) {
  // The empty list is an alternative of its own without an element type, so asking for a
  // std::vector<T> does not find it.
  if (variant.Is<empty_vector>()) {
    out.clear();
    return true;
  }
  // List text succeeds even when pieces fail to read, since those are dropped. For strings no
  // piece fails: "a,,b" gives three elements, the middle one empty.
  const std::string* text = variant.GetIfString();
  return text != nullptr && ValueFromText(*text, out);
}

}  // namespace

bool ValueFromVariant(const Variant& variant, bool& out) { return TakeIf(variant, out); }

bool ValueFromVariant(const Variant& variant, int& out) {
  return TakeIf(variant, out) || TakeIf<double>(variant, out, TruncateToInt);
}

bool ValueFromVariant(const Variant& variant, unsigned& out) {
  // An int is taken as its 32-bit pattern: -1 is 4294967295.
  return TakeIf(variant, out) ||
         TakeIf<int>(variant, out, [](int value) { return static_cast<unsigned>(value); }) ||
         TakeIf<double>(variant, out, TruncateToUnsigned);
}

bool ValueFromVariant(const Variant& variant, double& out) {
  return TakeIf(variant, out) ||
         TakeIf<int>(variant, out, [](int value) { return static_cast<double>(value); });
}

bool ValueFromVariant(const Variant& variant, std::string& out) { return TakeIf(variant, out); }

bool ValueFromVariant(const Variant& variant, Color& out) {
  if (TakeIf(variant, out)) return true;
  const std::string* text = variant.GetIfString();
  // Colour text written by ValueToText has no "#" and is refused here; "#FF8000" passes "FF8000"
  // on to Color.
  if (text == nullptr || text->empty() || (*text)[0] != '#') return false;
  out = Color(text->substr(1));
  return true;
}

bool ValueFromVariant(const Variant& variant, std::vector<std::string>& out) {
  return TakeIf(variant, out) || TakeEmptyOrText(variant, out);
}

bool ValueFromVariant(const Variant& variant, std::vector<int>& out) {
  const auto truncate = [](const std::vector<double>& values) {
    std::vector<int> truncated;
    truncated.reserve(values.size());
    for (double value : values) truncated.push_back(TruncateToInt(value));
    return truncated;
  };
  // Doubles {1.9, -1.9} become {1, -1}.
  return TakeIf(variant, out) || TakeIf<std::vector<double>>(variant, out, truncate) ||
         TakeEmptyOrText(variant, out);
}

bool ValueFromVariant(const Variant& variant, std::vector<double>& out) {
  const auto widen = [](const std::vector<int>& values) {
    return std::vector<double>(values.begin(), values.end());
  };
  return TakeIf(variant, out) || TakeIf<std::vector<int>>(variant, out, widen) ||
         TakeEmptyOrText(variant, out);
}

}  // namespace corvane::data
