#pragma once
// The process environment's variables, read by name.

#include <optional>
#include <string>

namespace corvane::platform {

// The value of a variable of the process environment; none when it is not set.
std::optional<std::string> ReadEnvironmentVariable(const std::string& name);

}  // namespace corvane::platform
