#pragma once
// The encryption algorithms that the system's own TLS provider reports as supported, by their
// Windows algorithm ids (0x660E is AES-128). Systems without such a provider report none.

#include <cstdint>
#include <set>

namespace corvane::platform {

// Empty when the system has no TLS provider of its own or it cannot be asked.
std::set<std::uint32_t> GetSupportedTlsAlgorithms();

}  // namespace corvane::platform
