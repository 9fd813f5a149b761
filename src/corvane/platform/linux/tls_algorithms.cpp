#include "corvane/platform/tls_algorithms.h"

namespace corvane::platform {

// Linux has no system TLS provider: transfers use the TLS library's own defaults.
std::set<std::uint32_t> GetSupportedTlsAlgorithms() { return {}; }

}  // namespace corvane::platform
