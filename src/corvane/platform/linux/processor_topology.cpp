/*
 * Counts online hardware threads through sysconf and physical cores by walking the cpuN entries of
 * a topology folder, with the thread count standing in when the walk finds no core.
 */
#include "corvane/platform/processor_topology.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <set>
#include <utility>

namespace corvane::platform {

namespace {

// The tests run left to right, so a short name stops at its terminator and is not read past it.
// "cpu7" passes; "cpu" and "cpufreq" do not.
bool IsCpuEntry(const char* name) {
  if (name[0] != 'c' || name[1] != 'p' || name[2] != 'u' || name[3] == '\0') return false;
  for (const char* c = name + 3; *c != '\0'; ++c)
    if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
  return true;
}

bool ReadNumber(const std::string& path, long& value) {
  std::ifstream file(path);
  return static_cast<bool>(file >> value);
}

}  // namespace

int GetHardwareThreadCount() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count < 1 ? 1 : static_cast<int>(count);
}

int CountPhysicalCores(const std::string& cpuFolder) {
  DIR* folder = opendir(cpuFolder.c_str());
  if (folder == nullptr) return 0;
  std::set<std::pair<long, long>> cores;  // (package, core): hyper-threads share one
  while (const dirent* entry = readdir(folder)) {
    if (!IsCpuEntry(entry->d_name)) continue;
    const std::string topology = cpuFolder + "/" + entry->d_name + "/topology/";
    long package = 0;
    long core = 0;
    // An entry lacking either id is skipped. Core ids can repeat across packages, hence the pair:
    // (0,0), (0,0), (1,0), (1,0) count as 2.
    if (ReadNumber(topology + "physical_package_id", package) &&
        ReadNumber(topology + "core_id", core))
      cores.emplace(package, core);
  }
  closedir(folder);
  return static_cast<int>(cores.size());
}

int GetPhysicalCoreCount() {
  const int cores = CountPhysicalCores();
  return cores > 0 ? cores : GetHardwareThreadCount();
}

}  // namespace corvane::platform
