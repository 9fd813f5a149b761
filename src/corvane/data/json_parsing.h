#pragma once
// Parsing JSON text that comes from outside (commands from clients, stored projects, settings):
// iterative, so no input can overflow the stack, and bounded in nesting depth and size.

#include <rapidjson/document.h>
#include <rapidjson/error/error.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::data {

struct JsonParseLimits {
  std::size_t maxDepth = 256;               // nested objects and arrays
  std::size_t maxBytes = 64 * 1024 * 1024;  // length of the text
};

struct JsonParseFailure {
  int code = 0;         // RapidJSON's error code; 0 when the text parsed
  std::string message;  // RapidJSON's English text, or what broke a limit
  std::size_t offset = 0;
};

// Parses the whole text into the document; on failure the document keeps its previous root.
bool ParseJson(std::string_view text, rapidjson::Document& document, JsonParseFailure& failure,
               const JsonParseLimits& limits = JsonParseLimits());

// The one ERROR line on "Data" that reports a text that did not parse: the whole text when it
// has at most 64 characters, otherwise a window of 64 around the offset.
void LogJsonParseError(std::string_view text, const JsonParseFailure& failure);

// The compact JSON text of a value; empty when the value cannot be written.
std::string WriteJson(const rapidjson::Value& value);

}  // namespace corvane::data
