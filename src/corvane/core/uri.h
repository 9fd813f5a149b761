#pragma once
// A URI split into its parts. Tracks are named by "file" URIs; request and link texts are parsed
// and printed through it. Host and path hold decoded text; printing percent-encodes them.

#include <string>
#include <utility>
#include <vector>

#include "corvane/core/path_style.h"

namespace corvane {

class Uri {
 public:
  using QueryPair = std::pair<std::string, std::string>;

  Uri() = default;
  // Parses text; a text without a scheme is logged on "Core" and gives an empty URI.
  explicit Uri(const std::string& text);
  // The parts as given (scheme and host lower-cased), nothing decoded.
  Uri(const std::string& scheme, const std::string& host, const std::string& path);
  Uri(const std::string& scheme, const std::string& host, const std::string& port,
      const std::string& path);

  // The "file" URI of a local path. A Windows path has its back slashes turned into "/" and a
  // drive path gets a leading "/"; a POSIX path is taken as it is (a back slash is a name's).
  static Uri FromFilePath(const std::string& path, PathStyle style = kNativePathStyle);
  // Parses text that may lack a scheme ("host:443/path" is read as "://host:443/path").
  static Uri FromHostOverride(const std::string& text);

  // The local path of a file URI. For Windows rules "/C:/x" gives "C:/x"; other paths, and every
  // path for POSIX rules, come back as they are.
  std::string GetFilePath(PathStyle style = kNativePathStyle) const;
  std::string ToString() const;
  // The scheme, a colon and the authority, as ToString prints them.
  std::string GetSchemeAndAuthority() const;

  std::string scheme;
  std::string host;
  std::string port;
  std::string path;
  std::vector<QueryPair> query;  // unique keys, in order of first appearance
  std::string fragment;
};

// URIs order part by part: scheme, host, port, path, query (pair by pair), fragment.
bool operator<(const Uri& a, const Uri& b);
bool operator==(const Uri& a, const Uri& b);
bool operator!=(const Uri& a, const Uri& b);

// Whether text starts with a drive letter and a colon and holds no line break (a drive path).
bool IsDrivePath(const std::string& text);

}  // namespace corvane
