/*
 * Builds a comma-decimal locale once for the whole suite and puts it in force around each test.
 * The suite's set-up has to come first, since setlocale finds the built locale through LOCPATH.
 */
#include "support/comma_locale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>

namespace corvane::test {
namespace {

// The C++ side of a comma-decimal locale. (Making it by name through newlocale leaks in glibc.)
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The string is one byte of value 3, not the digit, and its last size repeats: the integer
  // 1234567 streams as 1.234.567.
  std::string do_grouping() const override { return "\3"; }
};

}  // namespace

TempDir* CommaLocale::dir_ = nullptr;

void CommaLocale::SetUpTestSuite() {
  dir_ = new TempDir();
  ASSERT_EQ(
      test::Run("localedef -i de_DE -f UTF-8 '" + (*dir_ / "de_DE.UTF-8") + "' >/dev/null 2>&1"),
      0);
  setenv("LOCPATH", dir_->str().c_str(), 1);
}

void CommaLocale::TearDownTestSuite() {
  unsetenv("LOCPATH");
  delete dir_;
  dir_ = nullptr;
}

void CommaLocale::SetUp() {
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  // The new locale owns the facet and deletes it with its last reference, so no delete belongs
  // here.
  std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", 1.5);
  ASSERT_STREQ(text, "1,50");  // the locales are in force
  std::ostringstream stream;
  stream << 1.5;
  ASSERT_EQ(stream.str(), "1,5");
}

void CommaLocale::TearDown() {
  std::setlocale(LC_ALL, "C");
  std::locale::global(std::locale::classic());
}

}  // namespace corvane::test
