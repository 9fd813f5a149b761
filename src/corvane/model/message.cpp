/*
 * Stamps status records and carries them to and from a single text joined with "^". The
 * constructor blanks the characters that would break that form; ToString joins the fields in a
 * fixed order and FromString takes them off in the same order, so the two must change together.
 * The free functions at the end wrap this pair for use as a data value.
 */
#include "corvane/model/message.h"

#include <chrono>
#include <utility>

#include "corvane/time/iso8601.h"

namespace corvane::quillfin::model {
namespace {

std::int64_t SystemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Message::Clock& CurrentClock() {
  static Message::Clock clock;
  return clock;
}

// One blank replaces each forbidden character, so the length stays the same: "a^b" becomes "a b".
std::string Blanked(std::string text, const char* forbidden) {
  for (char& c : text) {
    for (const char* f = forbidden; *f != '\0'; ++f) {
      if (c == *f) c = ' ';
    }
  }
  return text;
}

// The next field, up to the separator or the end, and the rest after the separator.
std::string_view TakeField(std::string_view& rest, std::string_view separators) {
  // Without a separator the field is the whole rest and the rest becomes empty, so later calls
  // give empty fields.
  const std::size_t end = rest.find_first_of(separators);
  const std::string_view field = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return field;
}

}  // namespace

Message::Message(std::string text, std::string type, std::string url_text, std::string url_link)
    : text(Blanked(std::move(text), "^")),
      url_text(Blanked(std::move(url_text), "^")),
      url_link(Blanked(std::move(url_link), "\r\n")),
      timestamp(CurrentClock() ? CurrentClock()() : SystemSeconds()),
      type(Blanked(std::move(type), "^")) {}

Message::Clock Message::SetClock(Clock clock) {
  // The moved-from clock has no dependable state until the next line assigns it.
  Clock previous = std::move(CurrentClock());
  CurrentClock() = std::move(clock);
  return previous;
}

std::string Message::ToString() const {
  return time::ToIso8601Utc(timestamp) + "^" + type + "^" + text + "^" + url_text + "^" + url_link;
}

bool Message::FromString(std::string_view text, Message& record) {
  if (text.empty()) {
    record = Message();
    return true;
  }
  std::string_view rest = text;
  const std::string_view time_field = TakeField(rest, "^");
  if (time_field.empty()) return false;
  const std::int64_t seconds = time::FromIso8601(std::string(time_field));
  // Zero passes, so the text form of an empty record can be read back.
  if (seconds < 0) return false;
  Message read;
  read.timestamp = seconds;
  read.type = std::string(TakeField(rest, "^"));
  read.text = std::string(TakeField(rest, "^"));
  read.url_text = std::string(TakeField(rest, "^"));
  // The link is the last field, so a "^" inside it is kept.
  read.url_link = std::string(TakeField(rest, "\r\n"));
  record = std::move(read);
  return true;
}

std::string ValueToText(const Message& value) { return value.ToString(); }

bool ValueFromText(std::string_view text, Message& out) { return Message::FromString(text, out); }

data::Variant ValueToVariant(const Message& value) { return value.ToData(); }

bool ValueFromVariant(const data::Variant& variant, Message& out) {
  const std::string* text = variant.GetIfString();
  return text != nullptr && Message::FromString(*text, out);
}

}  // namespace corvane::quillfin::model
