#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "corvane/core/number_text.h"
#include "corvane/core/percent_encoding.h"
#include "corvane/core/text.h"
#include "corvane/core/uri.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

// A host may set a Latin-1 locale with comma decimals, in which the C library counts "Ä" (0xC4)
// as a letter with a lower case. The text helpers must not notice.
class HostLocale : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(test::Run("localedef -i de_DE -f ISO-8859-1 '" + (dir_ / "de_DE.ISO-8859-1") +
                        "' >/dev/null 2>&1"),
              0);
    setenv("LOCPATH", dir_.str().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.ISO-8859-1"), nullptr);
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }

 private:
  test::TempDir dir_;
};

TEST_F(HostLocale, TextHelpersStayAscii) {
  std::string text = "AB\xC4\xD6";
  ToLower(text);
  EXPECT_EQ(text, "ab\xC4\xD6");
  EXPECT_EQ(PercentEncode("\xC4"
                          "a"),
            "%C4a");
  EXPECT_EQ(Uri("HTTP://H\xC4ST/x").host, "h\xC4st");
  EXPECT_EQ(ParseInt32("\xA0"
                       "12"),
            std::nullopt);  // a no-break space is no white space here
  EXPECT_EQ(ParseInt32("1,5"), 1);
}

}  // namespace
}  // namespace corvane
