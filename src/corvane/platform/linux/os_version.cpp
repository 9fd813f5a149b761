#include "corvane/platform/os_version.h"

#include <sys/utsname.h>

#include <cstdlib>

namespace corvane::platform {
namespace {

// Reads the leading decimal number of text from pos on; false when there is none.
bool ReadNumber(const char* text, const char*& end, int& value) {
  char* stop = nullptr;
  const long number = std::strtol(text, &stop, 10);
  if (stop == text || number < 0) return false;
  value = static_cast<int>(number);
  end = stop;
  return true;
}

}  // namespace

bool GetOsVersion(OsVersion& version) {
  utsname names{};
  if (uname(&names) != 0) return false;
  // The release reads "6.1.0-18-amd64": major, point, minor, then the distribution's suffix.
  const char* end = names.release;
  int major = 0;
  int minor = 0;
  if (!ReadNumber(names.release, end, major) || *end != '.') return false;
  if (!ReadNumber(end + 1, end, minor)) return false;
  version.name = names.sysname;
  version.major = major;
  version.minor = minor;
  return true;
}

}  // namespace corvane::platform
