// Base64 texts of tags and projects, and the analysis-flags text built on them; decoded bytes must
// encode to a text that decodes to them again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "corvane/metadata/blobs/autotags.h"
#include "corvane/metadata/blobs/base64.h"
#include "quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::metadata;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Bytes bytes = Base64Decode(text);
  if (Base64Decode(Base64Text(bytes)) != bytes) std::abort();
  AnalysisFlagsFromText(text);
  return 0;
}
