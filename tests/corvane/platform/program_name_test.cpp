/*
 * Checks the running program's name and absolute file path against "platform_tests", so these
 * expectations hold only while the test binary is built under that name.
 */
#include "corvane/platform/program_name.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

namespace corvane::platform {
namespace {

TEST(ProgramName, NamesTheRunningProgramAndItsFile) {
  EXPECT_EQ(GetProgramName(), "platform_tests");
  const std::string file = GetProgramFilePath();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.front(), '/');
  EXPECT_EQ(boost::filesystem::path(file).filename().string(), "platform_tests");
  EXPECT_TRUE(boost::filesystem::is_regular_file(file));
}

}  // namespace
}  // namespace corvane::platform
