#pragma once
// The TLS cipher list of every transfer: the system TLS provider's supported algorithms by their
// "CALG_*" names. Those names mean something only to Windows' Schannel; any other TLS library
// would refuse every transfer with them, so the list is set only where libcurl uses Schannel.

#include <cstdint>
#include <set>
#include <string>

namespace corvane::network {

// The names of the known algorithms in the set, in a fixed order, joined by ":"; empty for none.
std::string GetCipherList(const std::set<std::uint32_t>& algorithms);

// The algorithms the system's TLS provider supports (none on Linux).
std::set<std::uint32_t> GetSupportedAlgorithms();

// Whether libcurl's TLS back end (as curl_version_info names it) takes "CALG_*" cipher names.
bool TakesProviderCipherNames(const std::string& tlsBackend);

// The list for this process's transfers, worked out once; empty means libcurl's defaults.
const std::string& GetProcessCipherList();

}  // namespace corvane::network
