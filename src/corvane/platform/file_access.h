#pragma once
// Whether the calling process may read or write a file, by the operating system's own check.

#include <string>

namespace corvane::platform {

enum class Access { kRead, kWrite };

// 0 when the access is granted, else the system's error number (ENOENT, EACCES, ...).
int TestAccess(const std::string& path, Access access);

}  // namespace corvane::platform
