/*
 * Checks how a POSIX locale name becomes a language tag, and which of three environment variables
 * supplies it.
 */
#include "corvane/platform/user_locale.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_environment.h"

namespace corvane::platform {
namespace {

using corvane::test::ScopedEnvironment;
using Value = std::optional<std::string>;

TEST(UserLocaleTest, LocaleNamesGiveLanguageAndCountry) {
  struct Case {
    const char* name;
    Value tag;
  };
  // The codeset after "." and the modifier after "@" are dropped and "_" becomes "-". If that
  // leaves nothing, "C" or "POSIX", there is no tag.
  const Case cases[] = {
      {"de_AT.UTF-8", "de-AT"},  {"en_GB", "en-GB"},
      {"sr_RS@latin", "sr-RS"},  {"fr", "fr"},
      {"C", std::nullopt},       {"POSIX", std::nullopt},
      {"C.UTF-8", std::nullopt}, {"", std::nullopt},
      {".UTF-8", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LanguageTagOfLocaleName(c.name), c.tag);
  }
}

TEST(UserLocaleTest, FirstVariableNamingALocaleOfItsOwnWins) {
  struct Case {
    Value lcAll, lcMessages, lang;
    const char* tag;
  };
  // The order is LC_ALL, LC_MESSAGES, LANG. An empty value, "C" or "POSIX" is passed over without
  // ending the search, so "C", "POSIX", "de_AT.UTF-8" gives de-AT; en-US is the answer when none
  // is left.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "en-US"},
      {std::nullopt, std::nullopt, "de_AT.UTF-8", "de-AT"},
      {"C", "POSIX", "de_AT.UTF-8", "de-AT"},
      {"", std::nullopt, "pt_BR", "pt-BR"},
      {std::nullopt, "fr_CA.UTF-8", "de_AT.UTF-8", "fr-CA"},
      {"it_IT", "fr_CA", "de_AT", "it-IT"},
      {"C", std::nullopt, "POSIX", "en-US"},
  };
  for (const Case& c : cases) {
    // All three are set or unset for each case, so the environment of the test run cannot show
    // through.
    ScopedEnvironment lcAll("LC_ALL", c.lcAll);
    ScopedEnvironment lcMessages("LC_MESSAGES", c.lcMessages);
    ScopedEnvironment lang("LANG", c.lang);
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(GetUserLanguageTag(), c.tag);
  }
}

}  // namespace
}  // namespace corvane::platform
