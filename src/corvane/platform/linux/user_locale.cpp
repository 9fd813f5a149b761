/*
 * Derives the user's language tag by trying the locale variables in order of precedence and
 * rewriting the first usable POSIX name.
 */
#include "corvane/platform/user_locale.h"

#include "corvane/platform/environment.h"

namespace corvane::platform {

std::optional<std::string> LanguageTagOfLocaleName(const std::string& name) {
  // language[_territory][.codeset][@modifier]
  const std::string base = name.substr(0, name.find_first_of(".@"));
  if (base.empty() || base == "C" || base == "POSIX") return std::nullopt;
  std::string tag = base;
  const std::size_t separator = tag.find('_');
  if (separator != std::string::npos) tag[separator] = '-';
  return tag;
}

std::string GetUserLanguageTag() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::optional<std::string> value = ReadEnvironmentVariable(variable);
    if (!value) continue;
    // A variable that is set but gives no tag does not end the search: LC_ALL=C with
    // LANG=de_AT.UTF-8 still yields "de-AT".
    if (std::optional<std::string> tag = LanguageTagOfLocaleName(*value)) return *tag;
  }
  return kDefaultLanguageTag;
}

}  // namespace corvane::platform
