#pragma once
// The user's language and country, as a language tag such as "en-US".

#include <optional>
#include <string>

namespace corvane::platform {

// The tag used when the environment names no locale of its own.
constexpr const char* kDefaultLanguageTag = "en-US";

// The tag of a POSIX locale name: "de_AT.UTF-8" and "de_AT@euro" give "de-AT", "fr" gives "fr".
// None for an empty name and for the portable locales "C" and "POSIX" (with any codeset).
std::optional<std::string> LanguageTagOfLocaleName(const std::string& name);

// The tag of the first of LC_ALL, LC_MESSAGES and LANG that names a locale of its own, else
// "en-US".
std::string GetUserLanguageTag();

}  // namespace corvane::platform
