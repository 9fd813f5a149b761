/*
 * Reads the proxy variables three times at construction, for http, https and other schemes, and
 * keeps one resolver for each. A lookup then only picks the resolver by the URL's scheme, so later
 * changes of the environment have no effect.
 */
#include "corvane/network/proxy/proxy.h"

#include "corvane/core/text.h"
#include "corvane/platform/environment.h"

namespace corvane::network {
namespace {

std::optional<std::string> FirstSet(const EnvironmentLookup& environment,
                                    std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::optional<std::string> value = environment(name);
    // A variable set to empty text counts as unset, so the next name gets its turn.
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

std::string LowerScheme(const std::string& url) {
  const std::size_t end = url.find("://");
  std::string scheme = end == std::string::npos ? std::string() : url.substr(0, end);
  ToLower(scheme);
  return scheme;
}

}  // namespace

ProxySettings ReadEnvironmentProxySettings(const std::string& scheme,
                                           const EnvironmentLookup& environment) {
  ProxySettings settings;
  std::optional<std::string> value;
  if (scheme == "http") value = FirstSet(environment, {"http_proxy"});
  if (scheme == "https") value = FirstSet(environment, {"https_proxy", "HTTPS_PROXY"});
  // The fallback for both named schemes and the only source for the empty one.
  if (!value) value = FirstSet(environment, {"all_proxy", "ALL_PROXY"});
  if (value) {
    // A value of blanks alone has already won over all_proxy here and leaves the proxy empty,
    // which means a direct connection.
    const std::string proxy = TrimBlanks(*value);
    if (!proxy.empty())
      settings.proxy = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
  }
  if (std::optional<std::string> noProxy = FirstSet(environment, {"no_proxy", "NO_PROXY"})) {
    for (const std::string& entry : SplitBypassList(TrimBlanks(*noProxy), ','))
      settings.bypass.push_back(TrimBlanks(entry));
  }
  return settings;
}

Proxy::Proxy() : Proxy(&platform::ReadEnvironmentVariable) {}

// The null PAC lookup makes the resolvers use the static proxy and the bypass list alone.
Proxy::Proxy(const EnvironmentLookup& environment)
    : http_(ReadEnvironmentProxySettings("http", environment), nullptr),
      https_(ReadEnvironmentProxySettings("https", environment), nullptr),
      other_(ReadEnvironmentProxySettings("", environment), nullptr) {}

std::string Proxy::GetProxyForUrl(const std::string& url) const {
  const std::string scheme = LowerScheme(url);
  if (scheme == "http") return http_.GetProxyForUrl(url);
  if (scheme == "https") return https_.GetProxyForUrl(url);
  return other_.GetProxyForUrl(url);
}

}  // namespace corvane::network
