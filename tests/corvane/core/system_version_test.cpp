/*
 * Checks the reported system name and version numbers against what uname prints, and that reading
 * them logs nothing.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "corvane/core/system_version.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

// The system's own tools name the same kernel release.
TEST(SystemVersion, MatchesTheKernelRelease) {
  test::TempDir dir;
  ASSERT_EQ(test::Run("uname -r > '" + (dir / "release") + "'"), 0);
  const std::string release = test::ReadFile(dir / "release");
  int major = 0;
  int minor = 0;
  test::LogCapture capture;
  GetSystemVersion(major, minor);
  EXPECT_EQ(capture.Lines().size(), 0u);
  const std::string prefix = std::to_string(major) + "." + std::to_string(minor);
  // Strictly longer, so that the character after the prefix exists when it is read below.
  ASSERT_GT(release.size(), prefix.size());
  EXPECT_EQ(release.substr(0, prefix.size()), prefix);
  // Without this a minor version cut short would pass: "5.1" is also a prefix of "5.15".
  EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(release[prefix.size()]))) << release;
  EXPECT_GT(major, 0);
  EXPECT_EQ(GetSystemName(), "Linux");
}

}  // namespace
}  // namespace corvane
