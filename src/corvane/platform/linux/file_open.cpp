#include "corvane/platform/file_open.h"

#include <cerrno>

namespace corvane::platform {

std::FILE* OpenFileForReading(const std::string& path) {
  // Linux takes the UTF-8 bytes as they are; "e" keeps the descriptor from child processes.
  if (path.find('\0') != std::string::npos) {
    errno = ENOENT;
    return nullptr;
  }
  return std::fopen(path.c_str(), "rbe");
}

}  // namespace corvane::platform
