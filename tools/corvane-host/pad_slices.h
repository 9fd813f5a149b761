#pragma once
// The pads that hold a slice, read from the text the plug-in gives for its slice palette (the
// model's group text: {"slicePalette": {..., "slicePad": [{..., "slice": {...}}, ...]}}, a pad's
// index its place in the list).

#include <string>
#include <vector>

namespace corvane::host {

struct PadSlice {
  int pad = 0;
  double start = 0.0;  // seconds of the song
  double end = 0.0;
  double output = 0.0;  // the slice's output channel
};

// None for a text that is not such a palette.
std::vector<PadSlice> ReadPadSlices(const std::string& paletteText);

}  // namespace corvane::host
