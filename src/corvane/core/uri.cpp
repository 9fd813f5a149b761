/*
 * Parsing cuts the text at its delimiters first and decodes host, path and query items afterwards,
 * so an encoded delimiter cannot split a part. Printing goes the other way: GetSchemeAndAuthority
 * writes the front, EncodePath the path, and ToString adds query and fragment. Port and fragment
 * pass through both ways without decoding or encoding. The constructors that take separate parts
 * skip the parsing, so they expect decoded text.
 */
#include "corvane/core/uri.h"

#include <tuple>
#include <unordered_map>

#include "corvane/core/percent_encoding.h"
#include "corvane/core/text.h"
#include "corvane/log/log.h"

namespace corvane {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

// Whether text begins with a scheme of two or more characters and a colon that is not followed
// by a digit, so that "host:8080" and the drive "C:" do not count as schemes.
bool HasSchemePrefix(const std::string& text) {
  if (text.empty() || !IsAsciiLetter(text[0])) return false;
  std::string::size_type i = 1;
  while (i < text.size() &&
         (IsAsciiLetter(text[i]) || text[i] == '-' || text[i] == '+' || text[i] == '.'))
    ++i;
  if (i < 2 || i >= text.size() || text[i] != ':') return false;
  return i + 1 >= text.size() || text[i + 1] < '0' || text[i + 1] > '9';
}

std::vector<Uri::QueryPair> ParseQuery(const std::string& text) {
  std::vector<Uri::QueryPair> query;
  // Where each key sits, so that a long query does not cost a search per item.
  std::unordered_map<std::string, std::size_t> places;
  for (const std::string& item : Split(text, "&", true)) {
    const std::string::size_type equals = item.find('=');
    std::string key = equals == std::string::npos ? item : PercentDecode(item.substr(0, equals));
    std::string value =
        equals == std::string::npos ? std::string() : PercentDecode(item.substr(equals + 1));
    // The map takes its own copy of the key, which is still needed for the pair below, and
    // query.size() is the index that pair will get. "a=1&b=2&a=3" ends as a=3, b=2.
    const auto [place, added] = places.emplace(key, query.size());
    if (added) {
      query.emplace_back(std::move(key), std::move(value));
    } else {
      query[place->second].second = std::move(value);  // a repeated key keeps its first place
    }
  }
  return query;
}

// The path as printed: the leading run of "/" as it is, then the pieces between "/" encoded,
// apart from the server name of a network path and a drive.
std::string EncodePath(const std::string& path) {
  std::string::size_type run = 0;
  while (run < path.size() && path[run] == '/') ++run;
  // Two or more leading slashes mean a network path, whose first piece is the server name:
  // "//srv/a b" prints as "//srv/a%20b" with "srv" taken over as it is.
  const std::size_t kept = run >= 2 ? 1 : 0;
  std::string result = path.substr(0, run);
  std::string::size_type start = run;
  // Running while start equals the size gives a trailing "/" its last, empty piece, which puts the
  // slash back: "/a/" stays "/a/".
  for (std::size_t index = 0; start <= path.size(); ++index) {
    std::string::size_type end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string piece = path.substr(start, end - start);
    if (index > 0) result.push_back('/');
    // Encoding would turn the colon of a drive into "%3A"; "/C:/a b" prints as "/C:/a%20b".
    const bool keep = index < kept || (index == kept && IsDrivePath(piece));
    result += keep ? piece : PercentEncode(piece);
    start = end + 1;
  }
  return result;
}

}  // namespace

bool IsDrivePath(const std::string& text) {
  if (text.size() < 2 || !IsAsciiLetter(text[0]) || text[1] != ':') return false;
  for (const char c : text) {
    if (IsLineBreak(c)) return false;
  }
  return true;
}

Uri::Uri(const std::string& text) {
  if (text.empty()) return;
  const std::string::size_type colon = text.find(':');
  if (colon == std::string::npos) {
    CORVANE_LOG(WARNING, log::Core)
        << "The uri `" << text << "` does not have a valid scheme prefix.";
    return;
  }
  scheme = text.substr(0, colon);
  ToLower(scheme);
  if (scheme.empty() && text.compare(0, 10, ":/effects/") != 0)
    CORVANE_LOG(WARNING, log::Core) << "The uri `" << text << "` does not have a valid scheme";

  std::string::size_type rest = colon + 1;
  const std::string::size_type slash = text.find('/', rest);
  if (slash != std::string::npos && slash + 1 < text.size() && text[slash + 1] == '/') {
    const std::string::size_type hostStart = slash + 2;
    std::string::size_type hostEnd = text.find_first_of(":/?#", hostStart);
    if (hostEnd == std::string::npos) hostEnd = text.size();
    host = text.substr(hostStart, hostEnd - hostStart);
    ToLower(host);
    host = PercentDecode(host);
    rest = hostEnd;
    if (hostEnd < text.size() && text[hostEnd] == ':') {
      std::string::size_type portEnd = text.find_first_of("/?#", hostEnd + 1);
      if (portEnd == std::string::npos) portEnd = text.size();
      port = text.substr(hostEnd + 1, portEnd - hostEnd - 1);
      rest = portEnd;
    }
  }

  // Searching for both marks at once makes a "?" behind a "#" part of the fragment and not the
  // start of a query.
  std::string::size_type pathEnd = text.find_first_of("?#", rest);
  if (pathEnd == std::string::npos) pathEnd = text.size();
  path = PercentDecode(text.substr(rest, pathEnd - rest));
  if (pathEnd < text.size() && text[pathEnd] == '?') {
    std::string::size_type queryEnd = text.find('#', pathEnd + 1);
    if (queryEnd == std::string::npos) queryEnd = text.size();
    query = ParseQuery(text.substr(pathEnd + 1, queryEnd - pathEnd - 1));
    pathEnd = queryEnd;
  }
  if (pathEnd < text.size() && text[pathEnd] == '#') fragment = text.substr(pathEnd + 1);
}

Uri::Uri(const std::string& scheme, const std::string& host, const std::string& path)
    : Uri(scheme, host, std::string(), path) {}

Uri::Uri(const std::string& scheme, const std::string& host, const std::string& port,
         const std::string& path)
    : scheme(scheme), host(host), port(port), path(path) {
  ToLower(this->scheme);
  ToLower(this->host);
}

Uri Uri::FromFilePath(const std::string& path, PathStyle style) {
  std::string text = path;
  if (style == PathStyle::kWindows) {
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
    if (IsDrivePath(text)) text.insert(0, "/");
  }
  // This constructor decodes nothing, so a "%" in a file name stays a plain character, to be
  // encoded on printing.
  return Uri("file", std::string(), text);
}

Uri Uri::FromHostOverride(const std::string& text) {
  // With "://" in front the parser finds an empty scheme, which it logs, and reads "host" and
  // "443" as host and port; without it "host" would become the scheme.
  return HasSchemePrefix(text) ? Uri(text) : Uri("://" + text);
}

std::string Uri::GetFilePath(PathStyle style) const {
  if (path.empty() || style != PathStyle::kWindows) return path;
  const std::string withoutFirst = path.substr(1);
  return IsDrivePath(withoutFirst) ? withoutFirst : path;
}

std::string Uri::GetSchemeAndAuthority() const {
  std::string result = scheme + ":";
  if (scheme == "file" || scheme == "content") {
    result += "//" + PercentEncode(host);
  } else if (!host.empty()) {
    result += "//" + PercentEncode(host);
    if (!port.empty()) result += ":" + port;
  }
  return result;
}

std::string Uri::ToString() const {
  if (scheme.empty() && host.empty() && path.empty()) return {};
  std::string result = GetSchemeAndAuthority() + EncodePath(path);
  if (!query.empty()) {
    result.push_back('?');
    for (std::size_t i = 0; i < query.size(); ++i) {
      if (i > 0) result.push_back('&');
      result += PercentEncode(query[i].first);
      // A "=" inside a value may stay, since ParseQuery splits at the first one only. An empty
      // value prints as the key alone.
      if (!query[i].second.empty()) result += "=" + PercentEncode(query[i].second, "=");
    }
  }
  if (!fragment.empty()) result += "#" + fragment;
  return result;
}

bool operator<(const Uri& a, const Uri& b) {
  // The query compares in sequence, so the same pairs in another order make a different URI.
  // operator== ties the same members, which keeps equality in step with this ordering.
  return std::tie(a.scheme, a.host, a.port, a.path, a.query, a.fragment) <
         std::tie(b.scheme, b.host, b.port, b.path, b.query, b.fragment);
}

bool operator==(const Uri& a, const Uri& b) {
  return std::tie(a.scheme, a.host, a.port, a.path, a.query, a.fragment) ==
         std::tie(b.scheme, b.host, b.port, b.path, b.query, b.fragment);
}

bool operator!=(const Uri& a, const Uri& b) { return !(a == b); }

}  // namespace corvane
