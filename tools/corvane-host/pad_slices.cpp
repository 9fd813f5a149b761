/*
 * Reads the palette text as JSON and keeps the pads whose "slice" is an object, in list order.
 */
#include "corvane-host/pad_slices.h"

#include <rapidjson/document.h>

namespace corvane::host {

std::vector<PadSlice> ReadPadSlices(const std::string& text) {
  std::vector<PadSlice> pads;
  rapidjson::Document document;
  document.Parse(text.c_str(), text.size());
  if (document.HasParseError() || !document.IsObject() || !document.HasMember("slicePalette"))
    return pads;
  const rapidjson::Value& palette = document["slicePalette"];
  if (!palette.IsObject() || !palette.HasMember("slicePad")) return pads;
  const rapidjson::Value& padList = palette["slicePad"];
  // Skips a pad without a slice but keeps the numbering: if places 0 and 2 hold slices, the result
  // has pads 0 and 2. A slice member that is absent or not a number becomes 0.0.
  const auto read = [&](const rapidjson::Value& pad, int index) {
    if (!pad.IsObject() || !pad.HasMember("slice") || !pad["slice"].IsObject()) return;
    const rapidjson::Value& slice = pad["slice"];
    const auto number = [&](const char* name) {
      return slice.HasMember(name) ? (slice[name].IsNumber() ? slice[name].GetDouble() : 0.0) : 0.0;
    };
    pads.push_back(
        {index, number("StartPosition"), number("EndPosition"), number("OutputChannel")});
  };
  // A slicePad that is not a list is taken as one pad at index 0.
  if (padList.IsArray()) {
    for (rapidjson::SizeType i = 0; i < padList.Size(); ++i) read(padList[i], static_cast<int>(i));
  } else {
    read(padList, 0);
  }
  return pads;
}

}  // namespace corvane::host
