#pragma once
// The status message that the editor's bar shows: a sentence, an optional link and its caption,
// when it was made, and whether it is an "Error" or a "Warning". Its text form joins the UTC time
// and the four texts with "^"; the record travels in that form as the value "StatusMessage".

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "corvane/data/data_variant.h"

namespace corvane::quillfin::model {

struct Message {
  // The empty record: no texts, time 0. It stands for no message.
  Message() = default;
  // Stamped with the current time in whole seconds. "^" in the type, text and caption and line
  // breaks in the link become blanks, so every record survives its text form.
  Message(std::string text, std::string type, std::string url_text, std::string url_link);

  // "2021-10-17T08:05:09Z^Warning^text^caption^link".
  std::string ToString() const;
  // Reads a text form into the record: the empty text gives the empty record; otherwise the
  // first field must be an ISO 8601 time, else false with the record unchanged. Missing fields
  // become empty, and the link ends at the first line break.
  static bool FromString(std::string_view text, Message& record);
  data::Variant ToData() const { return data::Variant(ToString()); }

  bool operator==(const Message& other) const {
    return text == other.text && url_text == other.url_text && url_link == other.url_link &&
           timestamp == other.timestamp && type == other.type;
  }
  bool operator!=(const Message& other) const { return !(*this == other); }

  // The clock that stamps new records, seconds since 1970 UTC; tests replace it. Returns the
  // clock it replaced; an empty function restores the system clock.
  using Clock = std::function<std::int64_t()>;
  static Clock SetClock(Clock clock);

  std::string text;
  std::string url_text;
  std::string url_link;
  std::int64_t timestamp = 0;
  std::string type;
};

// The record as a data value's type: its text form, and a text variant of it.
std::string ValueToText(const Message& value);
bool ValueFromText(std::string_view text, Message& out);
data::Variant ValueToVariant(const Message& value);
bool ValueFromVariant(const data::Variant& variant, Message& out);

}  // namespace corvane::quillfin::model
