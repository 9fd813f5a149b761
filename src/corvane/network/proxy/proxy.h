#pragma once
// Tells the HTTP transport which proxy to use for a URL, from the current user's settings read
// once when it is built. On Linux the settings are the proxy variables of the environment, read
// as libcurl would read them: no automatic configuration, the scheme's own variable (http_proxy;
// https_proxy or HTTPS_PROXY) before all_proxy or ALL_PROXY, and the bypass list from no_proxy or
// NO_PROXY. HTTP_PROXY in capitals is ignored, as libcurl ignores it.

#include <functional>
#include <optional>
#include <string>

#include "corvane/network/proxy/proxy_settings.h"

namespace corvane::network {

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The settings for URLs of one scheme. A proxy value keeps the scheme it names ("socks4a://");
// one without a scheme is an HTTP proxy. Bypass entries are split at "," and trimmed.
ProxySettings ReadEnvironmentProxySettings(const std::string& scheme,
                                           const EnvironmentLookup& environment);

class Proxy {
 public:
  // Reads the process environment.
  Proxy();
  explicit Proxy(const EnvironmentLookup& environment);

  // The proxy URL for url; empty for a direct connection. Any thread.
  std::string GetProxyForUrl(const std::string& url) const;

 private:
  ProxyResolver http_;
  ProxyResolver https_;
  ProxyResolver other_;
};

}  // namespace corvane::network
