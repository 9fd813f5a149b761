#include "corvane/model/region_text.h"

#include "corvane/data/value_text.h"

namespace corvane::analysis {

std::string ValueToText(const SampleAnalysis::Region& region) {
  return data::ValueToText(region.start) + "|" + data::ValueToText(region.end);
}

bool ValueFromText(std::string_view text, SampleAnalysis::Region& out) {
  const std::size_t bar = text.find('|');
  if (bar == std::string_view::npos) return false;
  SampleAnalysis::Region read;
  if (!data::ValueFromText(text.substr(0, bar), read.start) ||
      !data::ValueFromText(text.substr(bar + 1), read.end)) {
    return false;
  }
  out = read;
  return true;
}

}  // namespace corvane::analysis
