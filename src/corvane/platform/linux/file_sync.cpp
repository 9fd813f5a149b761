/*
 * Flushes through a read-only descriptor, which also works for folders, and reports the first
 * error met.
 */
#include "corvane/platform/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::platform {

int SyncToDisk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fsync(fd) == 0 ? 0 : errno;
  // A close error counts only when the flush succeeded, so it cannot hide the flush's own.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace corvane::platform
