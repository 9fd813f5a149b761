/*
 * Reads a file into a string in blocks of 65536 bytes, taking the reason for a failure from errno.
 */
#include "common/driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "corvane/platform/file_open.h"

namespace corvane::tools {

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& reason) {
  const platform::UniqueFile file(platform::OpenFileForReading(path));
  if (file == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  bytes.clear();
  char block[65536];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) bytes.append(block, got);
  // fread returns 0 at the end and on an error alike; only ferror tells them apart.
  if (std::ferror(file.get()) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace corvane::tools
