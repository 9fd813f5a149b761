#include "corvane/data/value_variant.h"

namespace corvane::data {

bool ValueFromVariant(const Variant& variant, bool& out) {
  if (const bool* value = variant.GetIf<bool>()) {
    out = *value;
    return true;
  }
  return false;
}

bool ValueFromVariant(const Variant& variant, int& out) {
  if (const int* value = variant.GetIf<int>()) {
    out = *value;
    return true;
  }
  if (const double* value = variant.GetIf<double>()) {
    out = TruncateToInt(*value);
    return true;
  }
  return false;
}

bool ValueFromVariant(const Variant& variant, unsigned& out) {
  if (const unsigned* value = variant.GetIf<unsigned>()) {
    out = *value;
    return true;
  }
  if (const int* value = variant.GetIf<int>()) {
    out = static_cast<unsigned>(*value);  // the 32-bit pattern: -1 is 4294967295
    return true;
  }
  if (const double* value = variant.GetIf<double>()) {
    out = TruncateToUnsigned(*value);
    return true;
  }
  return false;
}

bool ValueFromVariant(const Variant& variant, double& out) {
  if (const double* value = variant.GetIf<double>()) {
    out = *value;
    return true;
  }
  if (const int* value = variant.GetIf<int>()) {
    out = *value;
    return true;
  }
  return false;
}

bool ValueFromVariant(const Variant& variant, std::string& out) {
  if (const std::string* value = variant.GetIfString()) {
    out = *value;
    return true;
  }
  return false;
}

bool ValueFromVariant(const Variant& variant, Color& out) {
  if (const Color* value = variant.GetIf<Color>()) {
    out = *value;
    return true;
  }
  const std::string* text = variant.GetIfString();
  if (text == nullptr || text->empty() || (*text)[0] != '#') return false;
  out = Color(text->substr(1));
  return true;
}

bool ValueFromVariant(const Variant& variant, std::vector<std::string>& out) {
  if (const auto* value = variant.GetIf<std::vector<std::string>>()) {
    out = *value;
    return true;
  }
  if (variant.Is<empty_vector>()) {
    out.clear();
    return true;
  }
  if (const std::string* text = variant.GetIfString()) return ValueFromText(*text, out);
  return false;
}

bool ValueFromVariant(const Variant& variant, std::vector<int>& out) {
  if (const auto* value = variant.GetIf<std::vector<int>>()) {
    out = *value;
    return true;
  }
  if (const auto* value = variant.GetIf<std::vector<double>>()) {
    std::vector<int> truncated;
    truncated.reserve(value->size());
    for (double element : *value) truncated.push_back(TruncateToInt(element));
    out = std::move(truncated);
    return true;
  }
  if (variant.Is<empty_vector>()) {
    out.clear();
    return true;
  }
  if (const std::string* text = variant.GetIfString()) return ValueFromText(*text, out);
  return false;
}

bool ValueFromVariant(const Variant& variant, std::vector<double>& out) {
  if (const auto* value = variant.GetIf<std::vector<double>>()) {
    out = *value;
    return true;
  }
  if (variant.Is<empty_vector>()) {
    out.clear();
    return true;
  }
  if (const std::string* text = variant.GetIfString()) return ValueFromText(*text, out);
  return false;
}

}  // namespace corvane::data
