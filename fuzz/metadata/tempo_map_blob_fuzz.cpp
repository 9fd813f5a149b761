// The tempo-map blob of stored projects; a map it reads must write back to bytes that read the
// same map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "corvane/metadata/blobs/tempo_map_blob.h"
#include "quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::metadata;
  const auto map = DeserializeTempoMap({data, size});
  if (map) {
    const auto again = DeserializeTempoMap(SerializeTempoMap(*map));
    if (!again || *again != *map) std::abort();
  }
  return 0;
}
