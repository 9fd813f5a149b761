// The version-1 markers reader with both coders, and the merge of what it read into a markers-2
// tag read from the same bytes. Whatever was read writes a blob of the fixed size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "corvane/metadata/blobs/markers_v1.h"
#include "quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::metadata;
  for (bool synchSafe : {false, true}) {
    const MarkerTag v1 = DeserializeMarkersV1(data, data + size, synchSafe);
    Bytes blob;
    v1.WriteV1(blob, synchSafe);
    if (blob.size() != (synchSafe ? 318u : 276u)) std::abort();
    MarkerTag markers2 = ReadMarkers2Body(data, data + size);
    MergeMarkersV1(markers2, v1);
  }
  return 0;
}
