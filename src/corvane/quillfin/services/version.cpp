/*
 * Joins two constants into the version text; a release or build changes only these.
 */
#include "corvane/quillfin/services/version.h"

namespace corvane::quillfin {
namespace {

constexpr const char* kRelease = "1.4.0";
constexpr const char* kBuildNumber = "61";

}  // namespace

std::string GetVersionString() { return std::string(kRelease) + "." + kBuildNumber; }

}  // namespace corvane::quillfin
