#pragma once
// A deep copy of a JSON value into another document's allocator. Unlike RapidJSON's own copy it
// builds no scratch document, so a copy into an inline pool needs no heap memory.

#include <rapidjson/document.h>

namespace corvane::data {

// Recursive: for values of parsed documents, whose nesting the parser limits, or built ones.
rapidjson::Value CopyJson(const rapidjson::Value& source,
                          rapidjson::Document::AllocatorType& allocator);

}  // namespace corvane::data
