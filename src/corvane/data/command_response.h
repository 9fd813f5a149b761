#pragma once
// The answer of every data command that runs: an outcome, a sentence for people when it failed,
// and how long the handler took. Its JSON text is {"type":…,"error":…,"execution_time":…}.

#include <cstdint>
#include <string>

namespace corvane::data {

struct CommandResponse {
  enum Type : std::int32_t {
    SUCCESS = 0,
    INVALID_COMMAND = 1,
    COMMAND_NOT_FOUND = 2,
    ENDPOINT_NOT_FOUND = 3,
  };

  // SUCCESS, no error, no handler ran (executionTime -1).
  CommandResponse() = default;
  // A refusal: INVALID_COMMAND with the text, executionTime 0; logged as an ERROR on "Data".
  explicit CommandResponse(std::string error_text);

  // "SUCCESS", "INVALID_COMMAND", "COMMAND_NOT_FOUND", "ENDPOINT_NOT_FOUND"; any other number
  // logs an ERROR and gives the empty text.
  static std::string TypeName(std::int32_t type);

  std::string ToJson() const;

  Type type = SUCCESS;
  std::string error;
  std::int64_t executionTime = -1;  // whole milliseconds
};

// The name under which replies and change messages carry the request they answer.
inline constexpr char kResponseToRequestID[] = "ResponseToRequestID";

// The reply to a command that carried a "RequestID": "ResponseToRequestID:<n>\n" and the
// response's JSON text. The number reads as in the change messages of the same request, so a
// client can match both to its request, negative numbers included.
std::string MakeRequestReply(std::int64_t request_id, const CommandResponse& response);

}  // namespace corvane::data
