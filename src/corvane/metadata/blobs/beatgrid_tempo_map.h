#pragma once
// Conversions between a track's stored beatgrid and the tempo map the rest of the system works
// with, and the test whether a tempo map can be stored as a beatgrid at all (4/4 throughout,
// quarter-note beats, every segment a whole number of bars, at most 128 markers).

#include <memory>

#include "corvane/metadata/blobs/beatgrid.h"
#include "corvane/musical_theory/tempo_map.h"

namespace corvane::metadata {

// One tempo marker per beatgrid marker, the terminal one included, quarter-note beats, 4/4; none
// for an invalid beatgrid.
std::unique_ptr<musical_theory::TempoMap> BeatgridToTempoMap(const Beatgrid& beatgrid);
// The empty beatgrid (with an error) when the map is not beatgrid compatible.
Beatgrid TempoMapToBeatgrid(const musical_theory::TempoMap& tempoMap);
bool IsBeatgridCompatible(const musical_theory::TempoMap& tempoMap);

}  // namespace corvane::metadata
