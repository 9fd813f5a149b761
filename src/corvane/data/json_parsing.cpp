/*
 * Parses text into a RapidJSON document under a size and a nesting limit, and writes values back
 * to text. The reader sends its events to DepthLimitedHandler, which converts number texts,
 * forwards the rest to the document and returns false to stop. ParseJson then reads the handler's
 * flags to tell why it stopped and fills in the failure, from which LogJsonParseError quotes the
 * text around the error.
 */
#include "corvane/data/json_parsing.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "corvane/log/log.h"

namespace corvane::data {
namespace {

// Iterative: nesting costs heap, not stack. Numbers arrive as text and are converted here:
// RapidJSON 1.1.0's own conversion is either not correctly rounded (so stored doubles drift on
// every load) or, in its full-precision mode, undefined for a zero with a large exponent.
constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// Whether a number text that no double can hold is tiny (it becomes zero) rather than huge.
bool IsTiny(const char* begin, const char* end) {
  // Estimates the decimal position of the first nonzero digit and adds the exponent. 1e400 gives 1
  // + 400 = 401, which is huge; 0.001e-400 gives -2 - 400 = -402, which is tiny. A rough count is
  // enough, because numbers outside the range of a double lie far from the dividing line at 0.
  const char* p = begin;
  if (p < end && *p == '-') ++p;
  long long magnitude = 0;  // decimal exponent of the leading significant digit, roughly
  bool significant = false;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (*p != '0') significant = true;
    if (significant) ++magnitude;
  }
  if (p < end && *p == '.') {
    for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {
      if (significant) continue;
      if (*p != '0')
        significant = true;
      else
        --magnitude;
    }
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    long long exponent = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
      // The cap keeps an exponent of many digits from overflowing the sum.
      exponent = std::min(exponent * 10 + (*p - '0'), 1000000000LL);
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude <= 0;
}

// Passes the reader's events to the document and stops the parse past the nesting limit.
class DepthLimitedHandler {
 public:
  DepthLimitedHandler(rapidjson::Document& document, std::size_t maxDepth)
      : document_(document), maxDepth_(maxDepth) {}

  bool Null() { return document_.Null(); }
  bool Bool(bool b) { return document_.Bool(b); }
  bool Int(int i) { return document_.Int(i); }
  bool Uint(unsigned u) { return document_.Uint(u); }
  bool Int64(int64_t i) { return document_.Int64(i); }
  bool Uint64(uint64_t u) { return document_.Uint64(u); }
  bool Double(double d) { return document_.Double(d); }
  // The reader has checked the grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    const char* end = s + n;
    // The spelling decides the type: 5 is stored as an integer, 5.0 as a double.
    const bool integral =
        std::none_of(s, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; });
    if (integral) {
      if (*s == '-') {
        std::int64_t value = 0;
        if (std::from_chars(s, end, value).ec == std::errc()) return document_.Int64(value);
      } else {
        std::uint64_t value = 0;
        // An integer too large for 64 bits, such as 18446744073709551616, falls through and is
        // stored as a double.
        if (std::from_chars(s, end, value).ec == std::errc()) return document_.Uint64(value);
      }
    }
    double value = 0;
    const std::errc ec = std::from_chars(s, end, value).ec;
    if (ec == std::errc()) return document_.Double(value);
    // The sign survives the rounding to zero: -1e-400 becomes -0.0.
    if (IsTiny(s, end)) return document_.Double(*s == '-' ? -0.0 : 0.0);
    // The reader reports a stop by the handler merely as a termination, so the flag keeps the real
    // reason for ParseJson.
    numberTooBig_ = true;
    return false;
  }
  bool String(const char* s, rapidjson::SizeType n, bool copy) {
    return document_.String(s, n, copy);
  }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return document_.Key(s, n, copy); }
  bool StartObject() { return Enter() && document_.StartObject(); }
  bool EndObject(rapidjson::SizeType members) {
    --depth_;
    return document_.EndObject(members);
  }
  bool StartArray() { return Enter() && document_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    --depth_;
    return document_.EndArray(elements);
  }

  bool TooDeep() const { return tooDeep_; }
  bool NumberTooBig() const { return numberTooBig_; }

 private:
  // Counts the containers now open; the matching End event takes one off. With a limit of 2, [[1]]
  // passes and a third opening bracket stops the parse. Siblings do not add up.
  bool Enter() {
    if (++depth_ > maxDepth_) {
      tooDeep_ = true;
      return false;
    }
    return true;
  }

  rapidjson::Document& document_;
  std::size_t maxDepth_;
  std::size_t depth_ = 0;
  bool tooDeep_ = false;
  bool numberTooBig_ = false;
};

}  // namespace

bool ParseJson(std::string_view text, rapidjson::Document& document, JsonParseFailure& failure,
               const JsonParseLimits& limits) {
  failure = JsonParseFailure();
  // Checked before any parsing, so an oversized text costs no document memory. The offset given is
  // that of the first byte past the limit.
  if (text.size() > limits.maxBytes) {
    failure.code = rapidjson::kParseErrorTermination;
    failure.message = "The text of " + std::to_string(text.size()) +
                      " bytes is larger than the limit of " + std::to_string(limits.maxBytes) +
                      " bytes.";
    failure.offset = limits.maxBytes;
    return false;
  }
  // Populate returns the document and not the outcome, so the generator reports success through
  // this variable.
  bool parsed = false;
  auto generator = [&](rapidjson::Document& handler) {
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::Reader reader;
    DepthLimitedHandler limited(handler, limits.maxDepth);
    const rapidjson::ParseResult result = reader.Parse<kParseFlags>(stream, limited);
    if (result.IsError()) {
      // Too large a number gets its own code in place of the termination; too deep a nesting keeps
      // that code and differs by its message.
      failure.code = limited.NumberTooBig() ? rapidjson::kParseErrorNumberTooBig : result.Code();
      failure.offset = result.Offset();
      failure.message =
          limited.TooDeep()
              ? "Nesting deeper than " + std::to_string(limits.maxDepth) + " levels."
              : rapidjson::GetParseError_En(static_cast<rapidjson::ParseErrorCode>(failure.code));
      return false;
    }
    // The reader takes a NUL as the end of the text; anything after one is not JSON.
    if (stream.Tell() < text.size()) {
      failure.code = rapidjson::kParseErrorDocumentRootNotSingular;
      failure.offset = stream.Tell();
      failure.message = rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular);
      return false;
    }
    parsed = true;
    return true;
  };
  // Populate takes over the built root only when the generator returns true, so after a failure
  // the document keeps its earlier value.
  document.Populate(generator);
  return parsed;
}

// Quotes a short text whole and otherwise up to 64 bytes, starting 32 before the error. For offset
// 100 in 500 bytes the snippet covers 68 to 131 and the offset in it is 32; for offset 490 it
// starts at 458 and has only 42 bytes, so no dots follow.
void LogJsonParseError(std::string_view text, const JsonParseFailure& failure) {
  constexpr std::size_t kWindow = 64;
  constexpr std::size_t kBefore = 32;
  std::string line =
      "Could not parse json string. Error " + std::to_string(failure.code) + ": " + failure.message;
  if (text.size() <= kWindow) {
    line += "\nJSON:\n";
    line += text;
    line += "\nOffset: " + std::to_string(failure.offset);
  } else {
    const std::size_t start = failure.offset <= kBefore ? 0 : failure.offset - kBefore;
    // substr throws when its start lies past the end of the text, so the start is clipped to the
    // size.
    const std::size_t clipped = std::min(start, text.size());
    const std::string_view snippet = text.substr(clipped, std::min(kWindow, text.size() - clipped));
    line += "\nPartial JSON:\n";
    if (start > 0) line += "...\n";
    line += snippet;
    if (snippet.size() == kWindow) line += "\n...";
    line += "\nOffset in snippet : " + std::to_string(failure.offset - start);
  }
  CORVANE_LOG(ERROR, log::Data) << line;
}

std::string WriteJson(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  // The writer refuses NaN and infinity, which JSON cannot express. Callers can take an empty
  // result as failure, since even the shortest JSON value writes at least one character.
  if (!value.Accept(writer)) {
    CORVANE_LOG(ERROR, log::Data) << "Could not write a JSON value";
    return std::string();
  }
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace corvane::data
