/*
 * Translates between beatgrids, which store beats between markers, and tempo maps, which store a
 * tempo at each marker. Towards a tempo map, each listed marker's tempo is derived from its beats
 * and the time to the next marker; the terminal BPM is taken as it is. The way back multiplies
 * tempo by time and is allowed only if IsBeatgridCompatible accepts the map, since a beatgrid has
 * room for neither time signatures nor fractions of a beat.
 */
#include "corvane/metadata/blobs/beatgrid_tempo_map.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "corvane/log/log.h"

namespace corvane::metadata {

namespace {

using musical_theory::TempoMap;
using musical_theory::TempoMarker;

constexpr double kQuarterNote = 0.25;

// Beats from a marker to the next at the marker's tempo; 0 when the tempo is not positive.
double BeatsBetween(const TempoMarker& marker, const TempoMarker& next) {
  // The negated comparison also catches NaN. The 0 returned then fails the minimum in
  // IsBeatgridCompatible.
  if (!(marker.bpm > 0)) return 0;
  return (next.seconds - marker.seconds) * marker.bpm / 60;
}

}  // namespace

std::unique_ptr<TempoMap> BeatgridToTempoMap(const Beatgrid& beatgrid) {
  if (!beatgrid.IsValid()) return nullptr;
  struct Entry {
    double position;
    double tempo;
  };
  std::vector<Entry> entries;
  entries.reserve(beatgrid.markers.size() + 1);
  for (std::size_t i = 0; i < beatgrid.markers.size(); ++i) {
    const double position = beatgrid.markers[i].position;
    const double next = i + 1 < beatgrid.markers.size() ? beatgrid.markers[i + 1].position
                                                        : beatgrid.terminalPosition;
    // Four beats from 0.5 s to 2.5 s give 4 * 60 / 2 = 120 BPM. IsValid has ensured that next lies
    // after position, so the divisor is positive.
    entries.push_back(
        {position, beatgrid.markers[i].beatsTillNextMarker * 60.0 / (next - position)});
  }
  entries.push_back({beatgrid.terminalPosition, beatgrid.terminalBpm});

  auto tempoMap =
      std::make_unique<TempoMap>(entries.front().tempo, kQuarterNote,
                                 musical_theory::DefaultTimeSignature, entries.front().position);
  // The first entry went into the constructor. There is one even without listed markers, because
  // the terminal marker is always added.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    tempoMap->AddTempoMarker(entries[i].position, entries[i].tempo, kQuarterNote);
  }
  return tempoMap;
}

bool IsBeatgridCompatible(const TempoMap& tempoMap) {
  const auto& tempos = tempoMap.GetTempoMarkers();
  if (tempos.empty() || tempos.size() > Beatgrid::kMaxMarkerCount) return false;
  for (const auto& signature : tempoMap.GetTimeSignatureMarkers()) {
    if (signature.timeSignature != musical_theory::DefaultTimeSignature) return false;
  }
  constexpr double kMinBeats = 3.9999998807907104;      // 4 - 2^-23
  constexpr double kTolerance = 1.1920928955078125e-7;  // 2^-23
  for (std::size_t i = 0; i + 1 < tempos.size(); ++i) {
    if (tempos[i].beatNoteValue != kQuarterNote) return false;
    const double beats = BeatsBetween(tempos[i], tempos[i + 1]);
    // Beats must be a multiple of 4, at least 4, within the tolerance. Adding 1 moves the target
    // away from the point where fmod jumps: 7.99999999 gives 0.99999999, close to 1, where fmod
    // without the shift would give 3.99999999. Six beats give 3 and are refused.
    if (!(beats > kMinBeats) || !(std::fabs(std::fmod(beats + 1, 4) - 1) < kTolerance))
      return false;
    // The count is stored in 32 bits.
    if (!(beats < 4294967295.5)) return false;
  }
  return true;
}

Beatgrid TempoMapToBeatgrid(const TempoMap& tempoMap) {
  if (!IsBeatgridCompatible(tempoMap)) {
    CORVANE_LOG(ERROR, log::Metadata)
        << "Tempo Map is not compatible with Corvane Beatgrid format. Cannot serialise.";
    return Beatgrid();
  }
  const auto& tempos = tempoMap.GetTempoMarkers();
  Beatgrid beatgrid;
  for (std::size_t i = 0; i + 1 < tempos.size(); ++i) {
    const TempoMarker& m = tempos[i];
    // Rounding removes the small error the tolerance let through, and the upper bound keeps the
    // conversion to 32 bits defined.
    const double beats =
        m.bpm > 0
            ? std::min(std::round(m.bpm / 60 * (tempos[i + 1].seconds - m.seconds)), 4294967295.0)
            : 0;
    beatgrid.markers.push_back({static_cast<float>(m.seconds), static_cast<std::uint32_t>(beats)});
  }
  // The compatibility check has refused an empty map, so there is a last tempo marker.
  beatgrid.terminalPosition = static_cast<float>(tempos.back().seconds);
  beatgrid.terminalBpm = static_cast<float>(tempos.back().bpm);
  return beatgrid;
}

}  // namespace corvane::metadata
