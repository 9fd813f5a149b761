// The beatgrid text of Ogg Vorbis comments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "corvane/metadata/blobs/beatgrid.h"
#include "quiet_log.h"

// Aborts when the text reader hands back a beatgrid that is neither valid nor empty.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::metadata;
  const auto beatgrid =
      DeserializeBeatgridText(std::string_view(reinterpret_cast<const char*>(data), size));
  // No beatgrid at all counts as a refusal and passes.
  if (beatgrid && !beatgrid->IsValid() && !beatgrid->IsEmpty()) std::abort();
  return 0;
}
