// Beatgrid texts under a comma-decimal locale that a host may set: the same bytes as in the C
// locale.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>

#include "corvane/metadata/blobs/beatgrid.h"
#include "support/temp_dir.h"

namespace corvane::metadata {
namespace {

// The C++ side of a comma-decimal locale. (Making it by name through newlocale leaks in glibc.)
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

// A host may set a comma-decimal locale for C and C++ alike; tag texts must not notice.
class CommaLocale : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new corvane::test::TempDir();
    ASSERT_EQ(corvane::test::Run("localedef -i de_DE -f UTF-8 '" + (*dir_ / "de_DE.UTF-8") +
                                 "' >/dev/null 2>&1"),
              0);
    setenv("LOCPATH", dir_->str().c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("LOCPATH");
    delete dir_;
  }
  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", 1.5);
    ASSERT_STREQ(text, "1,50");  // the locales are in force
    std::ostringstream stream;
    stream << 1.5;
    ASSERT_EQ(stream.str(), "1,5");
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
  }
  static corvane::test::TempDir* dir_;
};
corvane::test::TempDir* CommaLocale::dir_ = nullptr;

TEST_F(CommaLocale, BeatgridTextIsTheSameBytes) {
  Beatgrid beatgrid;
  beatgrid.markers = {{0.5f, 16}};
  beatgrid.terminalPosition = 8.5f;
  beatgrid.terminalBpm = 120.0f;
  const std::string text = SerializeBeatgridText(beatgrid);
  EXPECT_EQ(text, "000000010000000000000002(0.500000,16)(8.500000,120.000000)");
  EXPECT_EQ(DeserializeBeatgridText(text), beatgrid);
}

}  // namespace
}  // namespace corvane::metadata
