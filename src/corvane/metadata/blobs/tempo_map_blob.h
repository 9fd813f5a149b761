#pragma once
// A tempo map as a compact binary blob, and its text form, the base64 of the blob, in which stored
// projects and the editor carry tempo maps.

#include <memory>
#include <string>
#include <string_view>

#include "corvane/metadata/blobs/bytes.h"
#include "corvane/musical_theory/tempo_map.h"

namespace corvane::metadata {

// 01, the tempo-marker count and per marker its time, tick, BPM and beat note value and the end
// byte 01, then the time-signature-marker count and per marker its time, tick, numerator and
// denominator.
Bytes SerializeTempoMap(const musical_theory::TempoMap& tempoMap);
// None for another version, and for a map that could not be used: a tempo marker without a
// finite time, a positive finite tempo or a beat of at least one tick, a time-signature marker
// without a finite time, or markers out of time order. Counts are never trusted: reading stops
// where the bytes do.
std::unique_ptr<musical_theory::TempoMap> DeserializeTempoMap(ByteSpan blob);

std::string SerializeTempoMapText(const musical_theory::TempoMap& tempoMap);
std::unique_ptr<musical_theory::TempoMap> DeserializeTempoMapText(std::string_view text);

}  // namespace corvane::metadata
