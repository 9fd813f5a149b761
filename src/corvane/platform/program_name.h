#pragma once
// The running program: the name it was started under, and its file.

#include <string>

namespace corvane::platform {

// The name the program was started under, without its folder.
std::string GetProgramName();

// The full path of the program's file (for a plug-in, the host's); empty when it cannot be found.
std::string GetProgramFilePath();

}  // namespace corvane::platform
