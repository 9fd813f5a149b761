/*
 * Builds JSON text by appending to one string, with a single flag that tells whether the next item
 * needs a comma before it. Values and member names go through the same step, which writes the
 * comma and sets the flag again. Opening a container and writing a name clear the flag. The caller
 * must pair begins with ends and give every name a value, since nothing here checks the nesting.
 */
#include "corvane-host/json_writer.h"

#include <cstdio>

#include "common/command_line.h"

namespace corvane::host {

std::string JsonQuote(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Unsigned, so that bytes of 0x80 and above are not taken for negative control characters;
    // they are copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

void JsonWriter::Separate() {
  if (needComma_) text_ += ", ";
  needComma_ = true;
}

JsonWriter& JsonWriter::Scalar(const std::string& text) {
  Separate();
  text_ += text;
  return *this;
}

JsonWriter& JsonWriter::Open(char bracket) {
  Separate();
  text_ += bracket;
  // The first item in a container takes no comma.
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::Close(char bracket) {
  text_ += bracket;
  // Set even after an empty container, because the container is itself an item that a following
  // one must be parted from.
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::BeginObject() { return Open('{'); }

JsonWriter& JsonWriter::EndObject() { return Close('}'); }

JsonWriter& JsonWriter::BeginArray() { return Open('['); }

JsonWriter& JsonWriter::EndArray() { return Close(']'); }

JsonWriter& JsonWriter::Key(const std::string& name) {
  // The name takes the comma and its value does not: a name "a" with 1, then "b" with null, gives
  // {"a": 1, "b": null}.
  Scalar(JsonQuote(name) + ": ");
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::String(const std::string& text) { return Scalar(JsonQuote(text)); }

JsonWriter& JsonWriter::Number(double value) { return Scalar(tools::JsonNumber(value)); }

JsonWriter& JsonWriter::Integer(std::int64_t value) { return Scalar(std::to_string(value)); }

JsonWriter& JsonWriter::Bool(bool value) { return Scalar(value ? "true" : "false"); }

JsonWriter& JsonWriter::Null() { return Scalar("null"); }

JsonWriter& JsonWriter::Value(const rapidjson::Value& value) {
  switch (value.GetType()) {
    case rapidjson::kNullType:
      return Null();
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      return Bool(value.GetBool());
    case rapidjson::kStringType:
      // The length is passed along so that a string with a zero byte inside is not cut short.
      return String(std::string(value.GetString(), value.GetStringLength()));
    case rapidjson::kNumberType:
      // Integers are tried before doubles, which cannot hold every integer above 2^53; the
      // unsigned case takes those from 2^63 up.
      if (value.IsInt64()) return Integer(value.GetInt64());
      if (value.IsUint64()) return Scalar(std::to_string(value.GetUint64()));
      return Number(value.GetDouble());
    case rapidjson::kArrayType:
      BeginArray();
      // Each nested level is one more recursive call.
      for (const auto& element : value.GetArray()) Value(element);
      return EndArray();
    case rapidjson::kObjectType:
      BeginObject();
      for (const auto& member : value.GetObject()) {
        Key(std::string(member.name.GetString(), member.name.GetStringLength()));
        Value(member.value);
      }
      return EndObject();
  }
  return Null();
}

}  // namespace corvane::host
