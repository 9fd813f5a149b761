/*
 * Builds small imitations of the system's cpu folder tree and checks how many physical cores are
 * counted in them, then checks the count for the real machine.
 */
#include "corvane/platform/processor_topology.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace corvane::platform {
namespace {

void WriteCpu(const test::TempDir& root, int cpu, int package, int core) {
  const std::string topology = root / ("cpu" + std::to_string(cpu) + "/topology/");
  test::WriteFile(topology + "physical_package_id", std::to_string(package) + "\n");
  test::WriteFile(topology + "core_id", std::to_string(core) + "\n");
}

TEST(PhysicalCores, HyperThreadsShareACore) {
  test::TempDir root;
  for (int cpu = 0; cpu < 8; ++cpu) WriteCpu(root, cpu, 0, cpu / 2);  // two threads per core
  // Names that begin with "cpu" but carry no processor number must not add to the count.
  test::WriteFile(root / "cpufreq/policy0/scaling_governor", "performance\n");
  test::WriteFile(root / "cpuidle/current_driver", "intel_idle\n");
  EXPECT_EQ(CountPhysicalCores(root.str()), 4);

  // Core ids 0 to 3 repeat those of package 0, so 8 comes out only if cores are told apart by
  // package and core id together.
  for (int cpu = 8; cpu < 12; ++cpu) WriteCpu(root, cpu, 1, cpu - 8);  // a second package
  EXPECT_EQ(CountPhysicalCores(root.str()), 8);
}

TEST(PhysicalCores, AnUnreadableTopologyCountsNoneAndTheMachineFallsBackToItsThreads) {
  test::TempDir root;
  EXPECT_EQ(CountPhysicalCores(root / "missing"), 0);
  test::WriteFile(root / "cpu0/online", "1\n");  // no topology
  EXPECT_EQ(CountPhysicalCores(root.str()), 0);

  const int cores = CountPhysicalCores();
  // The topology of the machine running the test may be unreadable, so either outcome is accepted.
  EXPECT_EQ(GetPhysicalCoreCount(), cores > 0 ? cores : GetHardwareThreadCount());
  EXPECT_GE(GetPhysicalCoreCount(), 1);
  EXPECT_LE(GetPhysicalCoreCount(), GetHardwareThreadCount());
}

}  // namespace
}  // namespace corvane::platform
