#pragma once
// A track's beatgrid as its tags carry it: listed markers, each a time and the number of beats up
// to the next marker, closed by a terminal marker with a time and a BPM. Also its two stored forms:
// the binary blob (FLAC, MP4 and ID3v2 tags) and the text form (Ogg Vorbis comments).

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/metadata/blobs/bytes.h"

namespace corvane::metadata {

struct BeatgridMarker {
  float position = 0;  // seconds from the start of the track
  std::uint32_t beatsTillNextMarker = 0;

  bool operator==(const BeatgridMarker& o) const {
    return position == o.position && beatsTillNextMarker == o.beatsTillNextMarker;
  }
};

struct Beatgrid {
  // The terminal marker counts as a marker: at most 127 listed ones.
  static constexpr std::uint32_t kMaxMarkerCount = 128;
  static constexpr float kUnset = std::numeric_limits<float>::infinity();

  std::vector<BeatgridMarker> markers;
  float terminalBpm = kUnset;
  float terminalPosition = kUnset;

  // Both terminal fields set, finite, a positive terminal BPM, at most 128 markers in all, finite
  // positions strictly increasing up to the terminal one, and every listed marker at least one
  // beat long.
  bool IsValid() const;
  // Listed markers + 1 when both terminal fields are set, else 0.
  std::uint32_t GetMarkerCount() const;
  // No listed markers and neither terminal field set.
  bool IsEmpty() const;

  bool operator==(const Beatgrid& o) const;
  bool operator!=(const Beatgrid& o) const { return !(*this == o); }
};

// The blob: 01 00, the marker count, the listed markers, the terminal position and BPM. Without
// terminal fields it is the six-byte header; an otherwise invalid beatgrid gives no bytes at all.
Bytes SerializeBeatgrid(const Beatgrid& beatgrid);
// None for a blob that is short, of another version, of a length that fits no marker count, or
// that holds an invalid beatgrid.
std::optional<Beatgrid> DeserializeBeatgrid(ByteSpan blob);

// The Ogg text: a 24-character header of three 8-digit fields (1, 0, the marker count), then
// "(position,beats)" per listed marker and "(position,bpm)" for the terminal one. The header alone
// without terminal fields; empty for an otherwise invalid beatgrid.
std::string SerializeBeatgridText(const Beatgrid& beatgrid);
std::optional<Beatgrid> DeserializeBeatgridText(std::string_view text);

}  // namespace corvane::metadata
