#include "corvane/data/json_parsing.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

#include "corvane/log/log.h"

namespace corvane::data {
namespace {

constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag;

// Passes the reader's events to the document and stops the parse past the nesting limit.
class DepthLimitedHandler {
 public:
  DepthLimitedHandler(rapidjson::Document& document, std::size_t max_depth)
      : document_(document), max_depth_(max_depth) {}

  bool Null() { return document_.Null(); }
  bool Bool(bool b) { return document_.Bool(b); }
  bool Int(int i) { return document_.Int(i); }
  bool Uint(unsigned u) { return document_.Uint(u); }
  bool Int64(int64_t i) { return document_.Int64(i); }
  bool Uint64(uint64_t u) { return document_.Uint64(u); }
  bool Double(double d) { return document_.Double(d); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
    return document_.RawNumber(s, n, copy);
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

  bool TooDeep() const { return too_deep_; }

 private:
  bool Enter() {
    if (++depth_ > max_depth_) {
      too_deep_ = true;
      return false;
    }
    return true;
  }

  rapidjson::Document& document_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

bool ParseJson(std::string_view text, rapidjson::Document& document, JsonParseFailure& failure,
               const JsonParseLimits& limits) {
  failure = JsonParseFailure();
  if (text.size() > limits.max_bytes) {
    failure.code = rapidjson::kParseErrorTermination;
    failure.message = "The text of " + std::to_string(text.size()) +
                      " bytes is larger than the limit of " + std::to_string(limits.max_bytes) +
                      " bytes.";
    failure.offset = limits.max_bytes;
    return false;
  }
  bool parsed = false;
  auto generator = [&](rapidjson::Document& handler) {
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::Reader reader;
    DepthLimitedHandler limited(handler, limits.max_depth);
    const rapidjson::ParseResult result = reader.Parse<kParseFlags>(stream, limited);
    if (result.IsError()) {
      failure.code = result.Code();
      failure.offset = result.Offset();
      failure.message = limited.TooDeep()
                            ? "Nesting deeper than " + std::to_string(limits.max_depth) + " levels."
                            : rapidjson::GetParseError_En(result.Code());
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
  document.Populate(generator);
  return parsed;
}

void LogJsonParseError(std::string_view text, const JsonParseFailure& failure) {
  constexpr std::size_t kWindow = 64;
  constexpr std::size_t kBefore = 32;
  std::string line = "Could not parse json string. Error " + std::to_string(failure.code) + ": " +
                     failure.message;
  if (text.size() <= kWindow) {
    line += "\nJSON:\n";
    line += text;
    line += "\nOffset: " + std::to_string(failure.offset);
  } else {
    const std::size_t start = failure.offset <= kBefore ? 0 : failure.offset - kBefore;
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
  if (!value.Accept(writer)) {
    CORVANE_LOG(ERROR, log::Data) << "Could not write a JSON value";
    return std::string();
  }
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace corvane::data
