// The markers-2 readers: the padded base64 blob, the decoded body, and a flip as the XML sidecar
// stores it. What was read must write a body that reads back to the same body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "corvane/metadata/blobs/marker_tag.h"
#include "quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::metadata;
  for (const MarkerTag& tag :
       {DeserializeMarkers2(data, data + size), ReadMarkers2Body(data, data + size)}) {
    Bytes body;
    WriteMarkers2Body(tag, body);
    Bytes again;
    WriteMarkers2Body(ReadMarkers2Body(body.data(), body.data() + body.size()), again);
    if (again != body) std::abort();
    if ((SerializeMarkers2(tag).size() + 42) % 512 != 0) std::abort();
  }
  const std::uint8_t* cursor = data;
  const IndexedFlip flip = ReadFlip(cursor, data + size, false);
  if (cursor != data + size) std::abort();
  Bytes payload;
  WriteFlip(flip.flip, 0, false, payload);
  return 0;
}
