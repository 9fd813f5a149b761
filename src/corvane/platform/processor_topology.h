#pragma once
// How many processors the machine has: hardware threads, and physical cores from the processor
// topology that the kernel publishes below /sys/devices/system/cpu.

#include <string>

namespace corvane::platform {

constexpr const char* kProcessorTopologyFolder = "/sys/devices/system/cpu";

// Number of hardware threads (logical processors); at least 1.
int GetHardwareThreadCount();

// Number of distinct physical cores described below cpuFolder (entries cpuN/topology with
// physical_package_id and core_id); 0 when the topology cannot be read. Tests pass a fake tree.
int CountPhysicalCores(const std::string& cpuFolder = kProcessorTopologyFolder);

// Number of physical cores of this machine; the number of hardware threads when the topology
// cannot be read.
int GetPhysicalCoreCount();

}  // namespace corvane::platform
