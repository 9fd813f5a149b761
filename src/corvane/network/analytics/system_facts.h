#pragma once
// What a tracker tells about the system with every hit: the screen and the user's language.

#include <string>

namespace corvane::analytics {

struct SystemFacts {
  // The main display's width and height joined by "x"; "0x0" without a display.
  std::string screenResolution = "0x0";
  // Language and country, as "en-US".
  std::string language = "en-US";

  // The user's language from the system; the screen as given (the plug-in framework knows it).
  static SystemFacts Current(const std::string& screenResolution = "0x0");
};

}  // namespace corvane::analytics
