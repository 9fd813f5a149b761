#pragma once
// The host's JSON output, written by hand so that every number has the shortest form that reads
// back as the same double, in every locale, and the plug-in's own JSON answers are carried in the
// same form.

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

namespace corvane::host {

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // A member name; the next value is its value.
  JsonWriter& Key(const std::string& name);
  JsonWriter& String(const std::string& text);
  JsonWriter& Number(double value);
  JsonWriter& Integer(std::int64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  // A parsed value, written again member by member.
  JsonWriter& Value(const rapidjson::Value& value);

  const std::string& Text() const { return text_; }

 private:
  void Separate();
  // A value's text as it stands, after the comma it needs.
  JsonWriter& Scalar(const std::string& text);
  JsonWriter& Open(char bracket);
  JsonWriter& Close(char bracket);
  std::string text_;
  bool needComma_ = false;
};

// The text of a JSON string (quotes included), escaped as JSON requires.
std::string JsonQuote(const std::string& text);

}  // namespace corvane::host
