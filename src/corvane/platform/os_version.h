#pragma once
// The name and version of the running operating system.

#include <string>

namespace corvane::platform {

struct OsVersion {
  std::string name;  // "Linux"
  int major = 0;
  int minor = 0;
};

// Fills version from the kernel's own report; false when it cannot be read.
bool GetOsVersion(OsVersion& version);

}  // namespace corvane::platform
