/*
 * Builds the colon-joined cipher list that goes to libcurl: a fixed table maps numeric algorithm
 * ids to names, and the ids the system reports pick the entries. The process-wide list first asks
 * libcurl which TLS library it runs on.
 */
#include "corvane/network/http/curl_ciphers.h"

#include <curl/curl.h>

#include "corvane/platform/tls_algorithms.h"

namespace corvane::network {
namespace {

struct NamedAlgorithm {
  std::uint32_t id;
  const char* name;
};

constexpr NamedAlgorithm kKnownAlgorithms[] = {
    {0x660E, "CALG_AES_128"},    {0x660F, "CALG_AES_192"}, {0x6610, "CALG_AES_256"},
    {0x800C, "CALG_SHA_256"},    {0x800D, "CALG_SHA_384"}, {0x800E, "CALG_SHA_512"},
    {0xAE06, "CALG_ECDH_EPHEM"}, {0xAA02, "CALG_DH_EPHEM"}};

}  // namespace

// The order is the table's, not the set's: {0xAA02, 0xAE06} gives "CALG_ECDH_EPHEM:CALG_DH_EPHEM".
// Ids missing from the table are dropped.
std::string GetCipherList(const std::set<std::uint32_t>& algorithms) {
  std::string list;
  for (const NamedAlgorithm& known : kKnownAlgorithms) {
    if (algorithms.count(known.id) == 0) continue;
    if (!list.empty()) list += ':';
    list += known.name;
  }
  return list;
}

std::set<std::uint32_t> GetSupportedAlgorithms() { return platform::GetSupportedTlsAlgorithms(); }

bool TakesProviderCipherNames(const std::string& tlsBackend) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  return tlsBackend.rfind("Schannel", 0) == 0;
}

const std::string& GetProcessCipherList() {
  static const std::string list = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const std::string backend = info && info->ssl_version ? info->ssl_version : "";
    return TakesProviderCipherNames(backend) ? GetCipherList(GetSupportedAlgorithms())
                                             : std::string();
  }();
  return list;
}

}  // namespace corvane::network
