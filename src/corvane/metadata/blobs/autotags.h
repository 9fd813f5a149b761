#pragma once
// The autotags blob (precise BPM, auto gain and auto gain adjust as short decimal texts; its
// reader and writer are members of MetadataValues) and the text form of the analysis flags.

#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/metadata/metadata_values.h"

namespace corvane::metadata {

// The whole blob: the header 01 01 and the texts; empty when the texts cannot be written.
Bytes SerializeAutotags(const MetadataValues& values);

// The eight bytes of the flags, most significant first, in base64 (12 characters and a line
// feed).
std::string AnalysisFlagsToText(std::uint64_t flags);
// The first eight decoded bytes, most significant first; 0 when fewer decode.
std::uint64_t AnalysisFlagsFromText(std::string_view text);

}  // namespace corvane::metadata
