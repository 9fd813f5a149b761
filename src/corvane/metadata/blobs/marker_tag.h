#pragma once
// The cue points, loops, flips, track colour and BPM lock of a track as its markers blobs carry
// them, and the coders of the markers-2 blob (named entries, stored as padded base64 text).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "corvane/core/color.h"
#include "corvane/metadata/blobs/bytes.h"
#include "corvane/metadata/metadata_values.h"

namespace corvane::metadata {

// The decoded content of a markers blob. Whatever the reader did not understand is kept in
// `trailingBytes` and the records' `unknownBytes` and written back unchanged.
struct MarkerTag {
  Color colour{255, 255, 255};  // opaque white
  std::map<std::uint16_t, Cue> cues;
  std::map<std::uint16_t, Marker> loops;
  std::map<std::uint16_t, Flip> flips;
  bool bpmLock = false;
  SharedBytes trailingBytes;

  // Lays a track's edits over the tag: set fields replace, removal entries remove, entries the
  // values do not mention stay.
  void ApplyMetadataValues(const MetadataValues& values);

  // Appends the fixed-size version-1 blob; ID3v2 tags use the synch-safe coder, MP4 the plain one.
  void WriteV1(std::vector<std::uint8_t>& out, bool synchSafe) const;
};

// The markers-2 blob as the tags store it: 01 01, base64 of the body ending in 00, zero padding
// so that the length plus 42 is a multiple of 512.
std::vector<std::uint8_t> SerializeMarkers2(const MarkerTag& tag);
MarkerTag DeserializeMarkers2(const std::uint8_t* begin, const std::uint8_t* end);

// The decoded body of the blob; the ID3v2 and MP4 serializers decode the base64 themselves.
void WriteMarkers2Body(const MarkerTag& tag, std::vector<std::uint8_t>& out);
MarkerTag ReadMarkers2Body(const std::uint8_t* begin, const std::uint8_t* end);

// A "FLIP" entry's payload. With the header it starts with the index and the enabled byte; without
// it (the XML sidecar's form) it starts at the label and ends with the flip's unknown bytes.
void WriteFlip(const Flip& flip, std::uint16_t index, bool withHeader,
               std::vector<std::uint8_t>& out);

struct IndexedFlip {
  std::uint16_t index = 0;  // 0 when read without the header
  Flip flip;
};
// Reads a flip payload from cursor up to end and leaves cursor at end.
IndexedFlip ReadFlip(const std::uint8_t*& cursor, const std::uint8_t* end, bool withHeader);

// Takes a decoded tag into a track's values: BPM lock and colour become set; each non-empty map of
// the tag replaces the values' map, an empty one leaves it as it was.
void ApplyMarkerTag(MetadataValues& values, const MarkerTag& tag);

// Whether the values carry anything for the markers blobs: BPM lock, colour, or any cue, loop or
// flip entry (set or removal).
bool HasMarkerData(const MetadataValues& values);

}  // namespace corvane::metadata
