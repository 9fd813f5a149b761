// The autotags texts after the blob's header, with and without a BPM read before.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "corvane/metadata/blobs/autotags.h"
#include "quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::metadata;
  MetadataValues fresh;
  fresh.ReadAutotags({data, size}, fresh.bpm);
  MetadataValues tagged;
  tagged.bpm = 128.0;
  tagged.ReadAutotags({data, size}, tagged.bpm);
  for (const auto* v : {&fresh.bpm, &fresh.autoGain, &fresh.autoGainAdjust, &tagged.bpm}) {
    if (v->IsSet() && !std::isfinite(v->Value())) std::abort();
  }
  return 0;
}
