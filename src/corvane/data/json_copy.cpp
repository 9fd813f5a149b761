/*
 * Rebuilds a JSON value node by node, recursing through members and elements, so that nothing in
 * the result points into the source.
 */
#include "corvane/data/json_copy.h"

namespace corvane::data {

rapidjson::Value CopyJson(const rapidjson::Value& source,
                          rapidjson::Document::AllocatorType& allocator) {
  switch (source.GetType()) {
    case rapidjson::kObjectType: {
      rapidjson::Value object(rapidjson::kObjectType);
      for (const auto& member : source.GetObject()) {
        // Names are string values too, so the same function copies them.
        object.AddMember(CopyJson(member.name, allocator), CopyJson(member.value, allocator),
                         allocator);
      }
      return object;
    }
    case rapidjson::kArrayType: {
      rapidjson::Value array(rapidjson::kArrayType);
      array.Reserve(source.Size(), allocator);
      for (const auto& element : source.GetArray()) {
        array.PushBack(CopyJson(element, allocator), allocator);
      }
      return array;
    }
    case rapidjson::kStringType:
      // Passing the allocator makes RapidJSON copy the characters instead of referring to them,
      // and the explicit length keeps embedded NULs.
      return rapidjson::Value(source.GetString(), source.GetStringLength(), allocator);
    default:
      return rapidjson::Value(source, allocator);  // null, bool, number: a plain copy
  }
}

}  // namespace corvane::data
