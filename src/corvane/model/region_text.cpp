/*
 * Turns sample regions into text and back; the list form writes a comma between regions and none
 * after the last, so an empty list gives an empty text.
 */
#include "corvane/model/region_text.h"

#include "corvane/data/value_text.h"

namespace corvane::analysis {

std::string ValueToText(const SampleAnalysis::Region& region) {
  return data::ValueToText(region.start) + "|" + data::ValueToText(region.end);
}

std::string ValueToText(const std::vector<SampleAnalysis::Region>& regions) {
  std::string text;
  text.reserve(regions.size() * 32);
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (i > 0) text += ',';
    text += data::ValueToText(regions[i].start);
    text += '|';
    text += data::ValueToText(regions[i].end);
  }
  return text;
}

bool ValueFromText(std::string_view text, SampleAnalysis::Region& out) {
  const std::size_t bar = text.find('|');
  if (bar == std::string_view::npos) return false;
  // Both parts go into a local region, so out keeps its old value when either part fails.
  SampleAnalysis::Region read;
  if (!data::ValueFromText(text.substr(0, bar), read.start) ||
      !data::ValueFromText(text.substr(bar + 1), read.end)) {
    return false;
  }
  out = read;
  return true;
}

}  // namespace corvane::analysis
