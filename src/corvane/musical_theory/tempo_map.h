#pragma once
// A tempo map ties ticks (960 to a quarter note) to seconds of a song through tempo markers and
// lays bars over the ticks through time-signature markers; tick 0 lies at 0 seconds. A plain value
// with no locks: once handed to other threads (as a shared pointer) nobody changes it, and every
// const query may run concurrently.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "corvane/musical_theory/time_signature.h"

namespace corvane::musical_theory {

// A tempo and beat note value in force from `seconds` up to the next marker.
struct TempoMarker {
  double seconds = 0.0;
  std::int64_t ticks = 0;  // derived from the times, see TempoMap::RecomputeTicks
  double bpm = 0.0;
  double beatNoteValue = 0.0;  // 0.25 is a quarter note
  std::int32_t kind = 0;       // every marker the system makes has kind 0

  bool operator==(const TempoMarker& other) const {
    return seconds == other.seconds && ticks == other.ticks && bpm == other.bpm &&
           beatNoteValue == other.beatNoteValue && kind == other.kind;
  }
  bool operator!=(const TempoMarker& other) const { return !(*this == other); }
};

struct TimeSignatureMarker {
  double seconds = 0.0;
  std::int64_t ticks = 0;  // derived from `seconds` through the tempo markers
  TimeSignature timeSignature;

  bool operator==(const TimeSignatureMarker& other) const {
    return seconds == other.seconds && ticks == other.ticks && timeSignature == other.timeSignature;
  }
  bool operator!=(const TimeSignatureMarker& other) const { return !(*this == other); }
};

// Which tempo marker a search finds relative to a position; any other value finds nothing.
enum class SearchMode : std::int32_t {
  BEFORE = 0,    // the last marker strictly before
  NEAREST = 1,   // the closer of the neighbours, the later one at equal distance
  EXACT = 2,     // the marker exactly at the position
  AFTER = 3,     // the first marker strictly after
  IN_FORCE = 4,  // the last marker at or before (the first before all markers)
};

class TempoMap {
 public:
  // One tempo marker and one time-signature marker at 0 s and tick 0. Bad values are logged and
  // kept all the same.
  TempoMap(double bpm, double beatNoteValue, TimeSignature timeSignature);
  // The same with both markers at startSeconds, at the tick that time has at this tempo.
  TempoMap(double bpm, double beatNoteValue, TimeSignature timeSignature, double startSeconds);
  // Takes sorted markers with their ticks as they are (stored maps); empty lists are logged.
  TempoMap(std::vector<TempoMarker> tempoMarkers,
           std::vector<TimeSignatureMarker> timeSignatureMarkers);

  const std::vector<TempoMarker>& GetTempoMarkers() const { return tempoMarkers_; }
  const std::vector<TimeSignatureMarker>& GetTimeSignatureMarkers() const {
    return timeSignatureMarkers_;
  }

  // Tempo of the marker in force; 0 without markers or for a marker of another kind.
  double GetTempoAt(double seconds) const;
  double GetInitialTempo() const;

  std::int64_t SecondsToTicks(double seconds) const;
  double TicksToSeconds(std::int64_t ticks) const;

  // Tick of the start of the bar holding the position, by the time signature in force.
  std::int64_t GetBarStart(std::int64_t ticks) const;
  // Bar 1 begins at the first time-signature marker, a partial bar before a change of signature
  // counts whole; positions before the first marker give -1, -2, ... (there is no bar 0). 0 for a
  // map without time-signature markers.
  std::int64_t GetBarNumber(std::int64_t ticks) const;

  std::optional<TempoMarker> FindTempoMarker(double seconds, SearchMode mode) const;
  std::optional<TempoMarker> FindTempoMarkerByTicks(std::int64_t ticks,
                                                    SearchMode mode = SearchMode::IN_FORCE) const;

  // Times of the beats t with from <= t <= to, phased on bar starts, each step the beat of the
  // tempo marker in force. beatInBar, when given, receives the first beat's whole quarter notes
  // from its bar start.
  std::vector<double> GetBeatTimeStamps(double fromSeconds, double toSeconds,
                                        std::uint64_t* beatInBar = nullptr) const;
  // The same for the audio thread: writes at most times.capacity() beats from element 0 on and
  // allocates nothing. Returns false when the capacity ran out before the range did.
  bool GetBeatTimeStampsInRange(double fromSeconds, double toSeconds, std::vector<double>& times,
                                std::uint64_t& beatInBar, std::size_t& count) const;

  // Adds a tempo marker, or replaces the one at exactly that time. False for a tempo not above 0.
  bool AddTempoMarker(double seconds, double bpm, double beatNoteValue);
  // Removes the tempo marker at exactly that time, never the last one. With mergeIntoPrevious the
  // previous marker's tempo changes so that the next marker keeps its tick position.
  bool RemoveTempoMarker(double seconds, bool mergeIntoPrevious);
  bool AddTimeSignatureMarker(double seconds, TimeSignature timeSignature);
  bool RemoveTimeSignatureMarker(double seconds);
  // Moves every marker by the given time; ticks follow, tick 0 staying at 0 seconds.
  void Offset(double seconds);
  // Derives every tick position from the times, tick 0 at 0 seconds.
  void RecomputeTicks();

  bool operator==(const TempoMap& other) const {
    return tempoMarkers_ == other.tempoMarkers_ &&
           timeSignatureMarkers_ == other.timeSignatureMarkers_;
  }
  bool operator!=(const TempoMap& other) const { return !(*this == other); }

 private:
  // Index of the tempo marker RecomputeTicks anchors on.
  std::size_t AnchorIndex() const;
  // Re-derives the ticks of the time-signature markers that a tempo change at this time moves.
  void RecomputeTimeSignatureTicksFrom(double seconds);
  const TimeSignatureMarker& TimeSignatureMarkerInForce(std::int64_t ticks) const;
  // The beat enumeration both public forms share; emit returns false to stop early.
  template <typename Emit>
  bool EnumerateBeats(double fromSeconds, double toSeconds, Emit&& emit) const;

  std::vector<TempoMarker> tempoMarkers_;
  std::vector<TimeSignatureMarker> timeSignatureMarkers_;
};

// Snaps a position to the nearest point of a grid counted from the tempo marker nearest to it,
// kept within 0..lengthTicks; none when no such point exists or the grid is not above 0.
std::optional<std::int64_t> QuantizeTicks(std::int64_t ticks, std::int64_t gridTicks,
                                          const TempoMap& tempoMap, std::int64_t lengthTicks);

}  // namespace corvane::musical_theory
