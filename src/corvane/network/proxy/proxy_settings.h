#pragma once
// The proxy settings of the current user and the rules that turn them into the proxy of one URL:
// an automatic-configuration (PAC) answer first, else the static proxy unless a bypass entry
// matches the URL's host part.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::network {

struct ProxySettings {
  bool autoDetect = false;
  std::string autoConfigUrl;        // the PAC script's URL, or empty
  std::string proxy;                // the static proxy as a URL, or empty for none
  std::vector<std::string> bypass;  // in their order; "*" stands for any text
};

// The current user's record as Windows reports it; absent texts are none.
struct WindowsProxyConfig {
  bool autoDetect = false;
  std::optional<std::string> autoConfigUrl;
  std::optional<std::string> proxy;   // "host:port" or "key=value;key=value"
  std::optional<std::string> bypass;  // entries joined by ";"
};

// Reads the Windows record: a plain "host:port" and the "socks" entry of a per-protocol list both
// give a SOCKS4a proxy; a per-protocol list without "socks" gives none.
ProxySettings ReadWindowsProxyConfig(const WindowsProxyConfig& config);

// Cuts text at every separator: each piece before one becomes an entry (empty pieces included),
// the rest after the last becomes an entry when it is not empty.
std::vector<std::string> SplitBypassList(const std::string& text, char separator);

// What an automatic-configuration script answered for a URL.
struct PacAnswer {
  enum class Access { kDirect, kNamedProxy, kOther };
  Access access = Access::kOther;
  std::string proxy;  // for kNamedProxy: the proxy list as the script gave it
};

// Evaluates the script at configUrl for url; false when the lookup failed.
using PacLookup =
    std::function<bool(const std::string& url, const std::string& configUrl, PacAnswer& answer)>;

// Answers the proxy of a URL from fixed settings. Without a PAC lookup (no session) the script is
// never asked. Only reads its fields, so any thread may ask.
class ProxyResolver {
 public:
  ProxyResolver() = default;
  ProxyResolver(ProxySettings settings, PacLookup pacLookup);

  // The proxy URL for url; empty for a direct connection.
  std::string GetProxyForUrl(const std::string& url) const;
  const ProxySettings& GetSettings() const { return settings_; }

 private:
  ProxySettings settings_;
  PacLookup pacLookup_;
};

// The host part of a URL: the text after the first "://" up to the next "/" (port and user part
// kept).
std::string GetProxyHostPart(const std::string& url);

}  // namespace corvane::network
