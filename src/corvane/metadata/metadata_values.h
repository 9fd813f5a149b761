#pragma once
// The values of one track's metadata: ordinary tags and the DJ data that the maker's applications
// keep in a track. Every field is optional, so one record serves both as what a file holds (a
// reader fills only the fields the file has) and as a set of edits (a caller sets only what it
// changes, and the writer lays that over what the file holds).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvane/core/color.h"
#include "corvane/metadata/blobs/beatgrid.h"
#include "corvane/metadata/blobs/bytes.h"
#include "corvane/metadata/blobs/overview.h"
#include "corvane/metadata/optional.h"

namespace corvane::metadata {

// Bytes of a stored entry that the reader did not understand, written back unchanged; shared, not
// copied, between copies of a record.
using SharedBytes = std::shared_ptr<const Bytes>;

// Whether two shared byte blocks hold the same bytes (both absent counts as equal).
bool SameBytes(const SharedBytes& a, const SharedBytes& b);

// A cue point or a loop.
struct Marker {
  std::int32_t start = -1;  // milliseconds from the start of the track; -1 for no position
  std::int32_t end = -1;    // milliseconds; loops use it
  bool enabled = false;
  std::int32_t extra = -1;  // carried by loops and the version-1 markers blob, never interpreted
  bool locked = false;
  Color colour{0, 0, 0};  // opaque black
  std::string label;
  SharedBytes unknownBytes;

  bool operator==(const Marker& o) const;
  bool operator!=(const Marker& o) const { return !(*this == o); }
};

struct Cue {
  Marker marker;
  bool typeTwo = false;  // stored with entry type 2 by the version-1 markers blob

  bool operator==(const Cue& o) const { return marker == o.marker && typeTwo == o.typeTwo; }
  bool operator!=(const Cue& o) const { return !(*this == o); }
};

struct FlipAction {
  std::int32_t type = 0;
  double values[3] = {0, 0, 0};

  bool operator==(const FlipAction& o) const {
    return type == o.type && values[0] == o.values[0] && values[1] == o.values[1] &&
           values[2] == o.values[2];
  }
};

struct Flip {
  std::string label;
  bool loop = false;
  std::vector<FlipAction> actions;
  SharedBytes unknownBytes;
  bool enabled = false;

  bool operator==(const Flip& o) const;
  bool operator!=(const Flip& o) const { return !(*this == o); }
};

struct AlbumArt {
  std::string mimeType;
  std::string description;
  SharedBytes data;  // the image, shared by copies

  bool operator==(const AlbumArt& o) const {
    return mimeType == o.mimeType && description == o.description && SameBytes(data, o.data);
  }
};

// Map entries: a set Optional gives the value at its index; an unset one is a removal entry
// (whatever the file holds at that index is to go). Readers of files create only set entries.
using CueMap = std::map<std::uint16_t, Optional<Cue>>;
using LoopMap = std::map<std::uint16_t, Optional<Marker>>;
using FlipMap = std::map<std::uint16_t, Optional<Flip>>;

class MetadataValues {
 public:
  // Analysis flag set when the file carries an auto gain other than 0 and -0.001.
  static constexpr std::uint64_t kAutoGainFlag = 0x20;

  // Lays the other record over this one: its set fields win, analysis flags are OR'ed, and its map
  // entries (removal entries included) replace the entries at their indices whole.
  void Merge(const MetadataValues& other);

  // Appends the autotags texts (BPM "%.2f", auto gain and auto gain adjust "%.3f", each followed by
  // 00; unset values as 0) after the header the caller wrote. False, with nothing appended, when
  // a text would be empty or longer than 19 characters.
  bool WriteAutotags(Bytes& out) const;
  // Reads the autotags texts that follow the header. The BPM is taken when no BPM was read before,
  // or when the one read before is the blob's rounded half up or truncated; a text that does not
  // read as a finite number leaves its value as it was.
  void ReadAutotags(ByteSpan bytes, const Optional<double>& previousBpm);

  bool operator==(const MetadataValues& o) const;
  bool operator!=(const MetadataValues& o) const { return !(*this == o); }

  Optional<std::string> album;
  Optional<std::uint64_t> analysisFlags;
  Optional<std::string> artist;
  Optional<double> autoGain;
  Optional<double> autoGainAdjust;
  Optional<Beatgrid> beatgrid;
  Optional<double> bpm;
  Optional<bool> bpmLock;
  Optional<Color> colour;
  Optional<std::string> comments;
  Optional<std::string> composer;
  CueMap cues;
  Optional<std::string> albumArtFileName;  // stored only by the XML sidecar
  FlipMap flips;
  Optional<std::string> genre;
  Optional<std::string> grouping;
  Optional<std::string> key;  // as the tag text holds it
  Optional<std::string> label;
  Optional<std::int64_t> length;  // milliseconds
  LoopMap loops;
  Optional<std::string> title;
  Optional<Overview> overview;
  Optional<std::string> disc;
  Optional<AlbumArt> albumArt;
  Optional<std::uint32_t> playCount;
  Optional<std::string> remixer;
  Optional<double> gainDb;  // the relative-volume frame
  Optional<std::string> track;
  Optional<std::string> year;
};

}  // namespace corvane::metadata
