#pragma once
// Answers of model commands.

#include <string>

#include "corvane/data/command_response.h"

namespace corvane::quillfin::model {

// INVALID_COMMAND with the text, only answered: unlike the framework's refusal it writes no log
// line, for the commands whose refusals the user's own gestures cause.
inline data::CommandResponse Refusal(std::string text) {
  data::CommandResponse response;
  response.type = data::CommandResponse::INVALID_COMMAND;
  response.error = std::move(text);
  return response;
}

}  // namespace corvane::quillfin::model
