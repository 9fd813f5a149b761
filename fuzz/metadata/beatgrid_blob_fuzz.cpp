// The beatgrid blob of FLAC, MP4 and ID3v2 tags; what it reads must write back and read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "corvane/metadata/blobs/beatgrid.h"
#include "quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::metadata;
  const auto beatgrid = DeserializeBeatgrid({data, size});
  if (beatgrid && !beatgrid->IsEmpty()) {
    const auto again = DeserializeBeatgrid(SerializeBeatgrid(*beatgrid));
    if (!again || *again != *beatgrid) std::abort();
  }
  return 0;
}
