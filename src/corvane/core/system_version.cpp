/*
 * Both functions ask the platform layer afresh on each call and keep nothing; a failed query is
 * logged for the version and silent for the name.
 */
#include "corvane/core/system_version.h"

#include "corvane/log/log.h"
#include "corvane/platform/os_version.h"

namespace corvane {

void GetSystemVersion(int& major, int& minor) {
  platform::OsVersion version;
  if (!platform::GetOsVersion(version)) {
    CORVANE_LOG(ERROR, log::Core) << "Failed to get OS version";
    return;
  }
  major = version.major;
  minor = version.minor;
}

std::string GetSystemName() {
  platform::OsVersion version;
  return platform::GetOsVersion(version) ? version.name : std::string();
}

}  // namespace corvane
