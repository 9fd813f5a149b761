/*
 * Builds the answers to data commands and writes them as JSON, alone or behind a line that names
 * the request they belong to.
 */
#include "corvane/data/command_response.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <utility>

#include "corvane/log/log.h"

namespace corvane::data {

CommandResponse::CommandResponse(std::string error_text)
    : type(INVALID_COMMAND), error(std::move(error_text)), executionTime(0) {
  CORVANE_LOG(ERROR, log::Data) << "Command response error (code " << static_cast<int>(type)
                                << "): " << error;
}

std::string CommandResponse::TypeName(std::int32_t type) {
  switch (type) {
    case SUCCESS:
      return "SUCCESS";
    case INVALID_COMMAND:
      return "INVALID_COMMAND";
    case COMMAND_NOT_FOUND:
      return "COMMAND_NOT_FOUND";
    case ENDPOINT_NOT_FOUND:
      return "ENDPOINT_NOT_FOUND";
    default:
      break;
  }
  // Reached only by a number outside the enum, which the plain integer parameter allows; ToJson
  // then writes an empty "type".
  CORVANE_LOG(ERROR, log::Data) << "Unrecognized command response type";
  return std::string();
}

std::string CommandResponse::ToJson() const {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  const std::string name = TypeName(type);
  writer.StartObject();
  writer.Key("type");
  // The explicit length keeps the whole text even if it contains a null character; the writer does
  // the JSON escaping.
  writer.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
  writer.Key("error");
  writer.String(error.data(), static_cast<rapidjson::SizeType>(error.size()));
  writer.Key("execution_time");
  writer.Int64(executionTime);
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The line break separates the request line from the JSON. For request -7 and a default response
// the result is "ResponseToRequestID:-7", a line break, then
// {"type":"SUCCESS","error":"","execution_time":-1}.
std::string MakeRequestReply(std::int64_t request_id, const CommandResponse& response) {
  return std::string(kResponseToRequestID) + ":" + std::to_string(request_id) + "\n" +
         response.ToJson();
}

}  // namespace corvane::data
