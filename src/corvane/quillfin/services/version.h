#pragma once
// The plug-in's version text, as it is logged at start and sent with usage hits.

#include <string>

namespace corvane::quillfin {

// "1.4.0.61": the release, a point and the build number.
std::string GetVersionString();

}  // namespace corvane::quillfin
