#pragma once
// The name the running program was started under, without its folder.

#include <string>

namespace corvane::platform {

std::string GetProgramName();

}  // namespace corvane::platform
