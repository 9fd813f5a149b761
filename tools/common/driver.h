#pragma once
// What the test drivers share: their command lines, error lines and JSON numbers
// (common/command_line.h) and checked file reads through the platform layer.

#include <string>

#include "common/command_line.h"

namespace corvane::tools {

// The whole file at the path; false with the system's reason (a directory, a missing file ...).
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& reason);

}  // namespace corvane::tools
