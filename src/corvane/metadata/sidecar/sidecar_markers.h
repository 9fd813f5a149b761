#pragma once
// Cue points, loops and flips in an XML sidecar: "Marker" elements under "Markers", "Loop"
// elements under "Loops" and "Flip" elements under "Flips". Rewriting applies a track's edits by
// index and keeps what the reader skipped (other marker types, elements it cannot read, unknown
// children of the entries) where it was.

#include <tinyxml2.h>

#include <cstdint>
#include <map>
#include <vector>

#include "corvane/metadata/metadata_values.h"

namespace corvane::metadata::sidecar {

// The cues, loops and flips that the first "Markers", "Loops" and "Flips" children of root hold,
// by the reading rules: for cues and loops a later element of an index wins, for flips the first.
struct SidecarEntries {
  std::map<std::uint16_t, Cue> cues;
  std::map<std::uint16_t, Marker> loops;
};
SidecarEntries ReadCuesAndLoops(tinyxml2::XMLElement& root);
std::map<std::uint16_t, Flip> ReadFlips(tinyxml2::XMLElement& root);

// Applies the edits of values' cue and loop maps to the document and rewrites "Markers" and
// "Loops" in ascending index (a loop found under "Markers" moves to "Loops").
void WriteCuesAndLoops(tinyxml2::XMLElement& root, const MetadataValues& values);
// The same for flips; flips without label and actions are dropped.
void WriteFlips(tinyxml2::XMLElement& root, const MetadataValues& values);

// The first child of parent named name, or a new one appended at its end.
tinyxml2::XMLElement& FirstOrNewChild(tinyxml2::XMLElement& parent, const char* name);

}  // namespace corvane::metadata::sidecar
