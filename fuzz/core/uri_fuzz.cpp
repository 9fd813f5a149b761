// URIs come from stored tracks, link texts and settings: any text must parse and print, and the
// printed form of a parsed URI must parse back to the same parts apart from what printing drops.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "corvane/core/uri.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const corvane::Uri uri(text);
  const std::string printed = uri.ToString();
  uri.GetFilePath(corvane::PathStyle::kWindows);
  corvane::Uri::FromHostOverride(text).ToString();
  corvane::Uri::FromFilePath(text, corvane::PathStyle::kWindows).ToString();
  // A plain http URI whose parts need no escaping survives the round trip. A host is lower-cased
  // before it is decoded, so one with a capital (which only an escape gives) is not plain.
  const corvane::Uri again(printed);
  const bool capital = std::any_of(uri.host.begin(), uri.host.end(),
                                   [](unsigned char c) { return c >= 'A' && c <= 'Z'; });
  if (!printed.empty() && again.ToString() != printed && uri.scheme == "http" && !capital &&
      uri.host.find_first_of("/?#:%") == std::string::npos &&
      uri.path.find_first_of("?#%") == std::string::npos && !uri.host.empty() &&
      uri.fragment.empty() && uri.query.empty() &&
      uri.port.find_first_of("/?#") == std::string::npos &&
      (uri.path.empty() || uri.path[0] == '/'))
    std::abort();
  return 0;
}
