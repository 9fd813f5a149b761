/*
 * Copies the value out of the C library's storage; a variable set to empty text still gives a
 * value.
 */
#include "corvane/platform/environment.h"

#include <cstdlib>

namespace corvane::platform {

std::optional<std::string> ReadEnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace corvane::platform
