#include "corvane/platform/program_name.h"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

namespace corvane::platform {

std::string GetProgramName() {
  // Set by the C library from argv[0] before main runs, so it is there for static initialisers.
  return program_invocation_short_name != nullptr ? program_invocation_short_name : "";
}

std::string GetProgramFilePath() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace corvane::platform
