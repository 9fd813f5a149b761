#pragma once
// The text form of a sample region as the source song's region list holds it: start and end in
// seconds, fixed notation with ten decimals, joined by "|"; the list joins regions with ",".

#include <string>
#include <string_view>
#include <vector>

#include "corvane/analysis/region_analyser.h"

namespace corvane::analysis {

std::string ValueToText(const SampleAnalysis::Region& region);
// The list text, built in one piece: a song holds thousands of regions.
std::string ValueToText(const std::vector<SampleAnalysis::Region>& regions);
// False for a text without "|" or with a part that is no number.
bool ValueFromText(std::string_view text, SampleAnalysis::Region& out);

}  // namespace corvane::analysis
