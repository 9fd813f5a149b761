/*
 * Asks access(), which judges by the real user and group rather than the effective ones.
 */
#include "corvane/platform/file_access.h"

#include <unistd.h>

#include <cerrno>

namespace corvane::platform {

int TestAccess(const std::string& path, Access access) {
  const int mode = access == Access::kRead ? R_OK : W_OK;
  return ::access(path.c_str(), mode) == 0 ? 0 : errno;
}

}  // namespace corvane::platform
