// Encoded objects of FLAC and MP4 tags; a parsed object must encode to text that parses alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "corvane/metadata/blobs/encoded_geob.h"
#include "quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::metadata;
  const auto geob = EncodedGeob::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (geob) {
    const auto again = EncodedGeob::Parse(EncodedGeob::Encode(*geob));
    if (!again || again->description != geob->description || again->data != geob->data) {
      std::abort();
    }
  }
  return 0;
}
