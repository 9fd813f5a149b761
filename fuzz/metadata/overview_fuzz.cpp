// The overview readers: the blob of FLAC and MP4 tags, the exact blob of ID3v2 frames and the
// hexadecimal text of Ogg Vorbis comments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "corvane/metadata/blobs/overview.h"
#include "quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::metadata;
  for (const auto& overview :
       {DeserializeOverviewBlob({data, size}), DeserializeExactOverviewBlob({data, size}),
        DeserializeOverviewText(std::string_view(reinterpret_cast<const char*>(data), size))}) {
    if (overview && SerializeOverviewBlob(*overview).size() != 3842) std::abort();
  }
  return 0;
}
