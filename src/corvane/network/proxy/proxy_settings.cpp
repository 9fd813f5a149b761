/*
 * Turns a proxy record into settings and settings into the proxy of one URL. Reading the record
 * first peels off "key=value" pairs and takes what remains as a plain proxy. Resolving asks the
 * PAC lookup first, then the bypass list, then gives the static proxy; an empty result means a
 * direct connection.
 */
#include "corvane/network/proxy/proxy_settings.h"

#include <map>
#include <utility>

namespace corvane::network {
namespace {

constexpr char kSocksPrefix[] = "socks4a://";

// Reads "key=value;key=value" pairs from the front of text; what cannot be read stays in text.
std::map<std::string, std::string> TakeProxyPairs(std::string& text) {
  std::map<std::string, std::string> pairs;
  for (;;) {
    // "http=a:1;socks=b:2" gives two pairs and leaves text empty, while "a:1" has no "=" and stays
    // whole.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) break;
    const std::size_t firstSemicolon = text.find(';');
    // A ";" before the next "=" means the front piece is no pair, so reading stops there.
    if (firstSemicolon != std::string::npos && firstSemicolon < equals) break;
    const std::size_t end = text.find(';', equals + 1);
    const std::string value = end == std::string::npos ? text.substr(equals + 1)
                                                       : text.substr(equals + 1, end - equals - 1);
    // A repeated key keeps its last value.
    pairs[text.substr(0, equals)] = value;
    text = end == std::string::npos ? std::string() : text.substr(end + 1);
  }
  return pairs;
}

}  // namespace

std::vector<std::string> SplitBypassList(const std::string& text, char separator) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  // With ";" as separator, "a;;b" gives "a", "" and "b", and "a;" gives just "a".
  for (std::size_t at = text.find(separator); at != std::string::npos;
       at = text.find(separator, start)) {
    entries.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  if (start < text.size()) entries.push_back(text.substr(start));
  return entries;
}

ProxySettings ReadWindowsProxyConfig(const WindowsProxyConfig& config) {
  ProxySettings settings;
  settings.autoDetect = config.autoDetect;
  if (config.autoConfigUrl) settings.autoConfigUrl = *config.autoConfigUrl;
  if (config.bypass) settings.bypass = SplitBypassList(*config.bypass, ';');
  if (config.proxy) {
    std::string rest = *config.proxy;
    std::map<std::string, std::string> pairs = TakeProxyPairs(rest);
    // Nothing left over means the text was all pairs or empty, so only a "socks" pair can supply
    // the proxy.
    if (rest.empty()) {
      const auto socks = pairs.find("socks");
      if (socks != pairs.end()) rest = socks->second;
    }
    if (!rest.empty()) settings.proxy = kSocksPrefix + rest;
  }
  return settings;
}

std::string GetProxyHostPart(const std::string& url) {
  const std::size_t schemeEnd = url.find("://");
  const std::string rest = schemeEnd == std::string::npos ? url : url.substr(schemeEnd + 3);
  return rest.substr(0, rest.find('/'));
}

ProxyResolver::ProxyResolver(ProxySettings settings, PacLookup pacLookup)
    : settings_(std::move(settings)), pacLookup_(std::move(pacLookup)) {}

std::string ProxyResolver::GetProxyForUrl(const std::string& url) const {
  if (pacLookup_ && !settings_.autoConfigUrl.empty()) {
    PacAnswer answer;
    // A lookup that succeeds is final: any answer but a named proxy means direct, and neither the
    // bypass list nor the static proxy is consulted.
    if (pacLookup_(url, settings_.autoConfigUrl, answer)) {
      if (answer.access == PacAnswer::Access::kNamedProxy && !answer.proxy.empty())
        return kSocksPrefix + answer.proxy;
      return {};
    }
    // A failed lookup falls back to the static proxy.
  }
  if (settings_.proxy.empty()) return {};
  const std::string hostPart = GetProxyHostPart(url);
  for (std::string entry : settings_.bypass) {
    // Stars are dropped and the remainder is searched anywhere in the host part, with case
    // mattering: "*.local" becomes ".local" and matches "printer.local:8080". A lone "*" becomes
    // empty and bypasses every URL.
    std::string pattern;
    for (char c : entry)
      if (c != '*') pattern.push_back(c);
    if (pattern.empty() || hostPart.find(pattern) != std::string::npos) return {};
  }
  return settings_.proxy;
}

}  // namespace corvane::network
