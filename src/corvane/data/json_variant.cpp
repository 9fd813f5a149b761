/*
 * Converts between RapidJSON values and variants in both directions. Reading tests the kinds of a
 * value in a fixed order and lets the first element of an array choose the list type, while ListOf
 * filters and converts the elements. Writing visits the type held and builds a value whose texts
 * and arrays use the caller's allocator, so the result must not outlive it. The round trip does
 * not keep each type: a Color comes back as a string.
 */
#include "corvane/data/json_variant.h"

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "corvane/log/log.h"

namespace corvane::data {
namespace {

// Elements that accept refuses are skipped without a trace, so the list can be shorter than the
// array, but read is not called on a value of the wrong kind.
template <typename T, typename Accept, typename Read>
Variant ListOf(const rapidjson::Value& array, Accept accept, Read read) {
  std::vector<T> list;
  for (const rapidjson::Value& element : array.GetArray()) {
    if (accept(element)) list.push_back(read(element));
  }
  return Variant(std::move(list));
}

rapidjson::Value NumberToJson(double value) {
  // RapidJSON's writer refuses NaN and infinity by default, so they are replaced before they reach
  // it.
  if (!std::isfinite(value)) {
    CORVANE_LOG(WARNING, log::Data) << "A number that JSON cannot hold is written as null";
    return rapidjson::Value();
  }
  return rapidjson::Value(value);
}

rapidjson::Value TextToJson(const std::string& text, JsonAllocator& allocator) {
  return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

}  // namespace

Variant JsonToVariant(const rapidjson::Value& json) {
  if (json.IsBool()) return Variant(json.GetBool());
  // RapidJSON reports 5 as both int and unsigned, so the order decides: 5 becomes an int, and the
  // unsigned test below is left with 2147483648 to 4294967295.
  if (json.IsInt()) return Variant(json.GetInt());
  if (json.IsUint()) return Variant(json.GetUint());
  if (json.IsDouble()) return Variant(json.GetDouble());
  if (json.IsString()) return Variant(std::string(json.GetString(), json.GetStringLength()));
  if (!json.IsArray()) return Variant();

  // With no element to choose a type, and json[0] not allowed on an empty array, the empty list
  // has a kind of its own.
  if (json.Empty()) return Variant(empty_vector());
  const rapidjson::Value& first = json[0];
  // An array of numbers is a list of ints only when every element is one: [1, 2.5] is a list of
  // doubles, as its writer meant.
  if (first.IsNumber()) {
    bool all_ints = true;
    for (const rapidjson::Value& element : json.GetArray()) {
      // Integers beyond int count as well: [1, 3000000000] becomes the doubles 1.0 and
      // 3000000000.0. Elements that are not numbers have no say here and are dropped by ListOf.
      if (element.IsNumber() && !element.IsInt()) all_ints = false;
    }
    if (!all_ints) {
      return ListOf<double>(
          json, [](const rapidjson::Value& e) { return e.IsNumber(); },
          [](const rapidjson::Value& e) { return e.GetDouble(); });
    }
  }
  if (first.IsDouble()) {
    return ListOf<double>(
        json, [](const rapidjson::Value& e) { return e.IsDouble(); },
        [](const rapidjson::Value& e) { return e.GetDouble(); });
  }
  if (first.IsInt()) {
    return ListOf<int>(
        json, [](const rapidjson::Value& e) { return e.IsInt(); },
        [](const rapidjson::Value& e) { return e.GetInt(); });
  }
  if (first.IsBool()) {
    return ListOf<bool>(
        json, [](const rapidjson::Value& e) { return e.IsBool(); },
        [](const rapidjson::Value& e) { return e.GetBool(); });
  }
  if (first.IsString()) {
    return ListOf<std::string>(
        json, [](const rapidjson::Value& e) { return e.IsString(); },
        [](const rapidjson::Value& e) { return std::string(e.GetString(), e.GetStringLength()); });
  }
  return Variant();
}

rapidjson::Value VariantToJson(const Variant& variant, JsonAllocator& allocator) {
  return variant.Visit([&allocator](const auto& held) -> rapidjson::Value {
    using T = std::decay_t<decltype(held)>;
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int> ||
                  std::is_same_v<T, unsigned>) {
      return rapidjson::Value(held);
    } else if constexpr (std::is_same_v<T, double>) {
      return NumberToJson(held);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return TextToJson(held, allocator);
    } else if constexpr (std::is_same_v<T, Color>) {
      // The hex text is a temporary, which is why TextToJson has to copy it.
      return TextToJson("#" + held.ToHexString(), allocator);
    } else if constexpr (std::is_same_v<T, empty_vector>) {
      return rapidjson::Value(rapidjson::kArrayType);
    } else if constexpr (std::is_same_v<T, std::vector<bool>> ||
                         std::is_same_v<T, std::vector<int>> ||
                         std::is_same_v<T, std::vector<unsigned>> ||
                         std::is_same_v<T, std::vector<double>> ||
                         std::is_same_v<T, std::vector<std::string>>) {
      rapidjson::Value array(rapidjson::kArrayType);
      array.Reserve(static_cast<rapidjson::SizeType>(held.size()), allocator);
      for (auto&& element : held) {
        using E = typename T::value_type;
        if constexpr (std::is_same_v<E, std::string>) {
          array.PushBack(TextToJson(element, allocator), allocator);
        } else if constexpr (std::is_same_v<E, double>) {
          array.PushBack(NumberToJson(element), allocator);
        } else {
          array.PushBack(rapidjson::Value(static_cast<E>(element)), allocator);
        }
      }
      return array;
    } else {
      return rapidjson::Value();  // undefined
    }
  });
}

}  // namespace corvane::data
