#pragma once
// The JSON form of a variant, inside a command's parameters and inside serialised groups.
// Integers become int, then unsigned; numbers written with a fraction or exponent become double;
// an array takes the kind of its first element and drops elements of other kinds; colours are
// "#" and eight hex digits. Kinds without an alternative (null, objects, integers beyond 32 bits)
// become an undefined variant.

#include <rapidjson/document.h>

#include "corvane/data/data_variant.h"

namespace corvane::data {

using JsonAllocator = rapidjson::Document::AllocatorType;

Variant JsonToVariant(const rapidjson::Value& json);

// Texts are copied with the allocator. An undefined variant, and a number that JSON cannot hold
// (NaN, infinity), become null.
rapidjson::Value VariantToJson(const Variant& variant, JsonAllocator& allocator);

}  // namespace corvane::data
