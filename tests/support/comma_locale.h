#pragma once
// A fixture that runs each test under a comma-decimal locale, as a host may set one for C and C++
// alike: printf writes "1,50" and streams write "1,5" while a test runs, the C locale comes back
// after it.

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvane::test {

class CommaLocale : public ::testing::Test {
 protected:
  // Builds the de_DE.UTF-8 locale into a temporary folder that LOCPATH points at.
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  // Sets the locales and checks they are in force.
  void SetUp() override;
  void TearDown() override;

 private:
  static TempDir* dir_;
};

}  // namespace corvane::test
