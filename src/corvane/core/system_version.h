#pragma once
// The name and version of the operating system the program runs on, for reports of the system.

#include <string>

namespace corvane {

// On success stores the system's major and minor version; on failure logs an error on "Core"
// and leaves both as they were (callers start from 0).
void GetSystemVersion(int& major, int& minor);

// The system's own name ("Linux"); empty when it cannot be read.
std::string GetSystemName();

}  // namespace corvane
