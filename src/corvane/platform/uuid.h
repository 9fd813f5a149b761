#pragma once
// Random identifiers from the system's random source.

#include <string>

namespace corvane::platform {

// A new random (version 4) UUID in its standard text form: 36 characters, lower-case hexadecimal
// digits in groups of 8, 4, 4, 4 and 12 joined by "-". Empty when the system gives no randomness.
std::string GenerateRandomUuid();

}  // namespace corvane::platform
