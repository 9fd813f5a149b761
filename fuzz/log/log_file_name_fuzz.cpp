// The log-file name pattern is matched against every name found below the log folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "corvane/log/log_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 255) return 0;  // a file name never is longer (NAME_MAX)
  corvane::log::IsLogFileName(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
