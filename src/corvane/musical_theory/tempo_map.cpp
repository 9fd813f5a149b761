/*
 * Converts between seconds and ticks over a list of tempo markers, and derives bars and beats from
 * a second list of time signature markers. Both lists are kept in time order, and lookups find the
 * marker in force by binary search, then measure from it at its tempo or bar length. A marker's
 * time is the given value and its tick is derived from it, with tick 0 tied to time zero. Edits
 * therefore change the lists first and then bring the affected ticks up to date. The constructor
 * from two lists takes them as they are, so queries allow for empty lists and odd values.
 */
#include "corvane/musical_theory/tempo_map.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>
#include <string>

#include "corvane/log/log.h"
#include "corvane/musical_theory/tick_arithmetic.h"
#include "corvane/musical_theory/tick_conversion.h"

namespace corvane::musical_theory {
namespace {

using internal::SaturatingAdd;
using internal::SaturatingSubtract;
using internal::ToTick;

// Beat enumerations stop after this many beats whatever the map holds (at 300 BPM this is 58 hours
// of music), so that no stored tempo, however absurd, keeps a caller busy for long.
constexpr std::size_t kMaxEnumeratedBeats = std::size_t{1} << 20;

constexpr const char* kMarkerNotFound = "Marker to remove could not be found at given position: ";
constexpr const char* kLastMarker =
    "Marker cannot be removed from tempo map. Tempo map requires a minimum of 1 tempo marker to "
    "function.";
constexpr const char* kNoBeatData =
    "Cannot convert tempo map with no tempo or meter data into beat time stamps.";
constexpr const char* kNoMeterData = "Tempo map contains no meter or tempo data.";
constexpr const char* kNoTempoData = "Ticks cannot be defined without any tempo data.";

// The stream's default floating-point form (six significant digits) whatever the process locale.
std::string DefaultFloat(double value) {
  // A fresh stream has the classic form only if the global locale was never changed, hence the
  // explicit imbue.
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

// These two keys let the same search templates run along the time axis or the tick axis.
double SecondsOf(const TempoMarker& m) { return m.seconds; }
std::int64_t TicksOf(const TempoMarker& m) { return m.ticks; }

double Distance(double from, double to) { return to - from; }
// Ticks may lie at opposite ends of the 64-bit range, where a plain difference would overflow.
std::int64_t Distance(std::int64_t from, std::int64_t to) { return SaturatingSubtract(to, from); }

// Index of the first element whose key lies after the position (binary search).
template <typename T, typename Marker, typename KeyOf>
std::size_t FirstAfter(const std::vector<Marker>& markers, T position, KeyOf key) {
  // The markers must be in ascending order of the key. A marker exactly at the position counts as
  // passed: with markers at 0, 10 and 20, position 5 gives 1, 10 gives 2 and 25 gives 3, the size
  // of the list.
  const auto it = std::upper_bound(markers.begin(), markers.end(), position,
                                   [&](T value, const Marker& m) { return value < key(m); });
  return static_cast<std::size_t>(it - markers.begin());
}

// The marker in force: the last one at or before the position, the first before all of them.
template <typename T, typename Marker, typename KeyOf>
std::size_t InForce(const std::vector<Marker>& markers, T position, KeyOf key) {
  const std::size_t p = FirstAfter(markers, position, key);
  // An empty list also gives 0, which is then no valid index, so callers that read the marker must
  // rule out an empty list first.
  return p == 0 ? 0 : p - 1;
}

// One search for both axes. It returns a copy of the marker, so the result stays usable after the
// map is edited.
template <typename T, typename KeyOf>
std::optional<TempoMarker> Find(const std::vector<TempoMarker>& markers, T position,
                                SearchMode mode, KeyOf key) {
  if (markers.empty()) return std::nullopt;
  const std::size_t p = FirstAfter(markers, position, key);
  const std::size_t n = markers.size();
  switch (mode) {
    case SearchMode::BEFORE: {
      // The index p already counts a marker at the position itself, so BEFORE needs its own
      // search, which leaves that marker out.
      const auto it =
          std::lower_bound(markers.begin(), markers.end(), position,
                           [&](const TempoMarker& m, T value) { return key(m) < value; });
      if (it == markers.begin()) return std::nullopt;
      return *(it - 1);
    }
    case SearchMode::NEAREST:
      if (p == 0) return markers.front();
      if (p == n) return markers.back();
      // A tie goes to the later marker: halfway between markers at 0 and 10, position 5 gives the
      // one at 10.
      if (Distance(key(markers[p - 1]), position) < Distance(position, key(markers[p])))
        return markers[p - 1];
      return markers[p];
    case SearchMode::EXACT:
      // The comparison has no tolerance, so a time in seconds must be the very value stored in the
      // marker.
      if (p > 0 && key(markers[p - 1]) == position) return markers[p - 1];
      return std::nullopt;
    case SearchMode::AFTER:
      if (p < n) return markers[p];
      return std::nullopt;
    case SearchMode::IN_FORCE:
      return markers[p == 0 ? 0 : p - 1];
  }
  // Reached only for a mode outside the listed values.
  return std::nullopt;
}

// Index of the marker at exactly this time, unless it is missing or the last one (both logged).
template <typename Marker>
std::optional<std::size_t> RemovableMarkerAt(const std::vector<Marker>& markers, double seconds) {
  const std::size_t p = FirstAfter(markers, seconds, [](const Marker& m) { return m.seconds; });
  if (p == 0 || markers[p - 1].seconds != seconds) {
    CORVANE_LOG(WARNING, log::MusicalTheory)
        << kMarkerNotFound << DefaultFloat(seconds) << " seconds";
    return std::nullopt;
  }
  // The last marker is kept because the conversions have nothing to measure from without one.
  if (markers.size() == 1) {
    CORVANE_LOG(WARNING, log::MusicalTheory) << kLastMarker;
    return std::nullopt;
  }
  return p - 1;
}

// Bars of an invalid signature (a stored map may hold one) are measured as 4/4.
std::int64_t BarLength(const TimeSignature& signature) {
  const TimeSignature& usable = signature.IsValid() ? signature : DefaultTimeSignature;
  return static_cast<std::int64_t>(usable.GetBarLengthInTicks());
}

// Integer division drops the fraction towards zero, which already rounds negative quotients up.
// Only a positive remainder needs one more: 7 / 4 gives 2, and -7 / 4 gives -1.
std::int64_t CeilDivide(std::int64_t a, std::int64_t positive) {
  const std::int64_t q = a / positive;
  return (a % positive != 0 && a > 0) ? q + 1 : q;
}

// Only reports: the constructors store the values all the same. The negated comparisons also catch
// NaN, which a test for <= 0 would miss.
void LogTempoConstructorChecks(double bpm, double beatNoteValue, TimeSignature timeSignature) {
  if (!(bpm > 0.0)) CORVANE_LOG(ERROR, log::MusicalTheory) << "Tempo must be greater than 0.0.";
  if (!(beatNoteValue > 0.0))
    CORVANE_LOG(ERROR, log::MusicalTheory) << "Beat note value must be greater than 0.0.";
  if (!timeSignature.IsValid())
    CORVANE_LOG(ERROR, log::MusicalTheory) << "Time signature must be valid.";
}

}  // namespace

TempoMap::TempoMap(double bpm, double beatNoteValue, TimeSignature timeSignature) {
  LogTempoConstructorChecks(bpm, beatNoteValue, timeSignature);
  tempoMarkers_.push_back({0.0, 0, bpm, beatNoteValue, 0});
  timeSignatureMarkers_.push_back({0.0, 0, timeSignature});
}

TempoMap::TempoMap(double bpm, double beatNoteValue, TimeSignature timeSignature,
                   double startSeconds) {
  LogTempoConstructorChecks(bpm, beatNoteValue, timeSignature);
  // The start is measured from time zero at the map's own tempo, so tick 0 stays at 0 s. A start
  // of 1.0 s at 120 BPM is two beats in.
  const std::int64_t ticks = musical_theory::SecondsToTicks(startSeconds, bpm, beatNoteValue);
  tempoMarkers_.push_back({startSeconds, ticks, bpm, beatNoteValue, 0});
  timeSignatureMarkers_.push_back({startSeconds, ticks, timeSignature});
}

// The lists are neither sorted nor checked against each other, and stored ticks are kept until an
// edit derives them anew. The caller must pass them in ascending order, as the binary searches
// rely on it.
TempoMap::TempoMap(std::vector<TempoMarker> tempoMarkers,
                   std::vector<TimeSignatureMarker> timeSignatureMarkers)
    : tempoMarkers_(std::move(tempoMarkers)),
      timeSignatureMarkers_(std::move(timeSignatureMarkers)) {
  if (tempoMarkers_.empty())
    CORVANE_LOG(ERROR, log::MusicalTheory) << "Must have at least one tempo marker.";
  if (timeSignatureMarkers_.empty())
    CORVANE_LOG(ERROR, log::MusicalTheory) << "Must have at least one time signature marker.";
}

double TempoMap::GetTempoAt(double seconds) const {
  if (tempoMarkers_.empty()) {
    CORVANE_LOG(ERROR, log::MusicalTheory) << "Tempo markers must exist to derive tempo data from.";
    return 0.0;
  }
  // Before the first marker the first one's tempo applies.
  const TempoMarker& m = tempoMarkers_[InForce(tempoMarkers_, seconds, SecondsOf)];
  return m.kind == 0 ? m.bpm : 0.0;
}

double TempoMap::GetInitialTempo() const {
  if (tempoMarkers_.empty()) {
    CORVANE_LOG(ERROR, log::MusicalTheory)
        << "At least single tempo marker must exist to define tempo.";
    return 0.0;
  }
  return tempoMarkers_.front().bpm;
}

std::int64_t TempoMap::SecondsToTicks(double seconds) const {
  if (tempoMarkers_.empty()) {
    CORVANE_LOG(ERROR, log::MusicalTheory) << kNoTempoData;
    return 0;
  }
  // Time zero is tick 0 whatever the markers say. RecomputeTicks ties the markers to the same
  // point.
  if (seconds == 0.0) return 0;
  const TempoMarker& m = tempoMarkers_[InForce(tempoMarkers_, seconds, SecondsOf)];
  if (m.kind != 0) return 0;
  // The stored tick is returned as it is, so a marker's time always maps to exactly its own tick
  // without another rounding.
  if (seconds == m.seconds) return m.ticks;
  // Before the first marker the difference is negative, and the result lies below that marker's
  // tick.
  return SaturatingAdd(m.ticks,
                       musical_theory::SecondsToTicks(seconds - m.seconds, m.bpm, m.beatNoteValue));
}

double TempoMap::TicksToSeconds(std::int64_t ticks) const {
  if (tempoMarkers_.empty()) {
    CORVANE_LOG(ERROR, log::MusicalTheory) << kNoTempoData;
    return 0.0;
  }
  if (ticks == 0) return 0.0;
  // The search runs over ticks here, so the markers must ascend in ticks as well as in seconds.
  const TempoMarker& m = tempoMarkers_[InForce(tempoMarkers_, ticks, TicksOf)];
  if (ticks == m.ticks) return m.seconds;
  return m.seconds +
         musical_theory::TicksToSeconds(SaturatingSubtract(ticks, m.ticks), m.bpm, m.beatNoteValue);
}

// The list must not be empty. The reference points into the list and is no longer valid once a
// signature marker is added or removed.
const TimeSignatureMarker& TempoMap::TimeSignatureMarkerInForce(std::int64_t ticks) const {
  return timeSignatureMarkers_[InForce(timeSignatureMarkers_, ticks,
                                       [](const TimeSignatureMarker& m) { return m.ticks; })];
}

std::int64_t TempoMap::GetBarStart(std::int64_t ticks) const {
  if (timeSignatureMarkers_.empty()) {
    CORVANE_LOG(ERROR, log::MusicalTheory) << kNoMeterData;
    return 0;
  }
  const TimeSignatureMarker& s = TimeSignatureMarkerInForce(ticks);
  const double length = static_cast<double>(BarLength(s.timeSignature));
  // Rounding down, not towards zero, also gives the right bar before the first marker. With a
  // marker at tick 1000 and bars of 400 ticks, tick 900 gives floor(-0.25) = -1, so its bar starts
  // at 600.
  const double bars = std::floor(static_cast<double>(SaturatingSubtract(ticks, s.ticks)) / length);
  return SaturatingAdd(s.ticks, ToTick(length * bars));
}

std::int64_t TempoMap::GetBarNumber(std::int64_t ticks) const {
  if (timeSignatureMarkers_.empty()) {
    CORVANE_LOG(ERROR, log::MusicalTheory) << kNoMeterData;
    return 0;
  }
  const std::size_t index =
      InForce(timeSignatureMarkers_, ticks, [](const TimeSignatureMarker& m) { return m.ticks; });
  const TimeSignatureMarker& s = timeSignatureMarkers_[index];
  const std::int64_t length = BarLength(s.timeSignature);
  if (ticks < s.ticks) {
    // Only positions before the first marker get here. The bar just before it is -1 and the one at
    // the marker is 1, so there is no bar 0.
    return ToTick(std::floor(static_cast<double>(SaturatingSubtract(ticks, s.ticks)) /
                             static_cast<double>(length)));
  }
  std::int64_t bar = 1;
  for (std::size_t i = 0; i < index; ++i) {
    const TimeSignatureMarker& m = timeSignatureMarkers_[i];
    const std::int64_t span = SaturatingSubtract(timeSignatureMarkers_[i + 1].ticks, m.ticks);
    // A signature change starts a new bar, so a bar it cuts short still counts as one. With
    // 400-tick bars from tick 0 and a change at 1000, the span gives 3 bars and the change opens
    // bar 4. If bars are 300 ticks from there, tick 1300 is in bar 5.
    bar = SaturatingAdd(bar, CeilDivide(span, BarLength(m.timeSignature)));
  }
  return SaturatingAdd(bar, SaturatingSubtract(ticks, s.ticks) / length);
}

std::optional<TempoMarker> TempoMap::FindTempoMarker(double seconds, SearchMode mode) const {
  return Find(tempoMarkers_, seconds, mode, SecondsOf);
}

std::optional<TempoMarker> TempoMap::FindTempoMarkerByTicks(std::int64_t ticks,
                                                            SearchMode mode) const {
  return Find(tempoMarkers_, ticks, mode, TicksOf);
}

// Both marker lists are non-empty here. Beats are phased on the bar start before `from` and step by
// the beat of the tempo marker in force at each beat. The walk ends where time stops advancing (a
// tempo not above 0 or infinite, a beat of no ticks) and after kMaxEnumeratedBeats beats, so no
// map can make it loop forever. Returns false when emit asked to stop.
template <typename Emit>
bool TempoMap::EnumerateBeats(double fromSeconds, double toSeconds, Emit&& emit) const {
  // TicksToSeconds for every beat, but a beat that ticks cannot represent is not reported again
  // for each one (the walk may take a million steps on a stored map).
  const auto secondsAt = [&](std::int64_t ticks) {
    if (ticks == 0) return 0.0;
    const TempoMarker& m = tempoMarkers_[InForce(tempoMarkers_, ticks, TicksOf)];
    if (ticks == m.ticks) return m.seconds;
    const std::int64_t offset = SaturatingSubtract(ticks, m.ticks);
    if (!(m.bpm > 0.0) || !(m.beatNoteValue > 0.0))
      return m.seconds + musical_theory::TicksToSeconds(offset, m.bpm, m.beatNoteValue);
    return m.seconds + internal::TicksToSecondsUnchecked(offset, m.bpm, m.beatNoteValue);
  };
  // Starting at a bar start puts the beats in phase with the bar even when the range begins in the
  // middle of one.
  std::int64_t tick = GetBarStart(SecondsToTicks(fromSeconds));
  double time = secondsAt(tick);
  std::size_t steps = 0;
  const auto advance = [&]() {
    // The beat length is looked up afresh at each step, so a tempo marker with another beat note
    // value takes effect from the first beat at or after it.
    const TempoMarker& m = tempoMarkers_[InForce(tempoMarkers_, tick, TicksOf)];
    const std::uint64_t beat = BeatToTicks(m.beatNoteValue);
    // The beat length is unsigned and may exceed the largest tick, so it is capped before the cast
    // to a signed value.
    const std::int64_t next =
        SaturatingAdd(tick, beat > static_cast<std::uint64_t>(internal::kMaxTick)
                                ? internal::kMaxTick
                                : static_cast<std::int64_t>(beat));
    const double nextTime = secondsAt(next);
    // The negated comparison also ends the walk on NaN. The step count covers the beats skipped
    // before the range as well as the reported ones.
    if (!(nextTime > time) || ++steps >= kMaxEnumeratedBeats) return false;
    tick = next;
    time = nextTime;
    return true;
  };
  // Skips the beats of the first bar that lie before the range. A beat exactly at its start is
  // kept, and so is one exactly at its end below.
  while (fromSeconds > time) {
    if (!advance()) return true;
  }
  while (time <= toSeconds) {
    if (!emit(tick, time)) return false;
    if (!advance()) return true;
  }
  return true;
}

std::vector<double> TempoMap::GetBeatTimeStamps(double fromSeconds, double toSeconds,
                                                std::uint64_t* beatInBar) const {
  std::vector<double> times;
  if (tempoMarkers_.empty() || timeSignatureMarkers_.empty()) {
    CORVANE_LOG(WARNING, log::MusicalTheory) << kNoBeatData;
    return times;
  }
  // The position in the bar is written for the first beat only, and is left untouched when the
  // range holds none. It counts whole quarter notes from 0 whatever the beat is: an offset of
  // three eighths gives 1.
  EnumerateBeats(fromSeconds, toSeconds, [&](std::int64_t tick, double time) {
    if (times.empty() && beatInBar)
      *beatInBar = static_cast<std::uint64_t>(SaturatingSubtract(tick, GetBarStart(tick))) /
                   kTicksPerQuarterNote;
    times.push_back(time);
    return true;
  });
  return times;
}

// Variant that never allocates: the capacity of the caller's vector is the limit. Only the first
// `count` entries are results, as the vector is not shrunk and older values may follow them. False
// means that more beats were left than fit.
bool TempoMap::GetBeatTimeStampsInRange(double fromSeconds, double toSeconds,
                                        std::vector<double>& times, std::uint64_t& beatInBar,
                                        std::size_t& count) const {
  count = 0;
  if (tempoMarkers_.empty() || timeSignatureMarkers_.empty()) {
    CORVANE_LOG(WARNING, log::MusicalTheory) << kNoBeatData;
    return true;
  }
  const std::size_t capacity = times.capacity();
  return EnumerateBeats(fromSeconds, toSeconds, [&](std::int64_t tick, double time) {
    // Stops on the first beat beyond the capacity, so a range that fills the vector exactly still
    // returns true.
    if (count >= capacity) return false;
    if (count == 0)
      beatInBar = static_cast<std::uint64_t>(SaturatingSubtract(tick, GetBarStart(tick))) /
                  kTicksPerQuarterNote;
    if (count < times.size()) {
      times[count] = time;
    } else {
      times.push_back(time);  // within the capacity: no allocation
    }
    ++count;
    return true;
  });
}

// The marker in force at time zero. Its tick is measured straight from zero, and the other
// markers' ticks are chained from it in both directions.
std::size_t TempoMap::AnchorIndex() const { return InForce(tempoMarkers_, 0.0, SecondsOf); }

// Adds a marker, or replaces the tempo of one at exactly the same time. The rest of the work is
// finding out which ticks the change reaches.
bool TempoMap::AddTempoMarker(double seconds, double bpm, double beatNoteValue) {
  if (!(bpm > 0.0)) {
    CORVANE_LOG(ERROR, log::MusicalTheory) << "Tempo must be positive.";
    return false;
  }
  const std::size_t p = FirstAfter(tempoMarkers_, seconds, SecondsOf);
  // Markers after the new one are measured through its tempo, so their ticks become outdated. An
  // append at or after time zero shifts no later tempo marker.
  bool recompute = p < tempoMarkers_.size() || seconds < 0.0;
  std::size_t changed;
  if (p > 0 && tempoMarkers_[p - 1].seconds == seconds) {
    changed = p - 1;
    TempoMarker& m = tempoMarkers_[changed];
    m = {seconds, m.ticks, bpm, beatNoteValue, 0};
  } else {
    changed = p;
    // The tick is taken before the insertion, from the tempo that applied there until now. An
    // appended marker thus sits on the existing timeline.
    const std::int64_t ticks = tempoMarkers_.empty() ? 0 : SecondsToTicks(seconds);
    tempoMarkers_.insert(tempoMarkers_.begin() + static_cast<std::ptrdiff_t>(p),
                         {seconds, ticks, bpm, beatNoteValue, 0});
  }
  // The anchor's own tick depends on its tempo: the only marker, or the first one in a map that had
  // none (a stored map may).
  if (changed == AnchorIndex() && seconds != 0.0) recompute = true;
  if (recompute) {
    RecomputeTicks();
  } else {
    // After an append only signature markers from this time on are measured at the new tempo.
    RecomputeTimeSignatureTicksFrom(seconds);
  }
  return true;
}

// With merging, the previous marker's tempo is adjusted so that the music after the removed marker
// keeps its ticks. Without it, the previous tempo runs on unchanged and later ticks move.
bool TempoMap::RemoveTempoMarker(double seconds, bool mergeIntoPrevious) {
  const std::optional<std::size_t> found = RemovableMarkerAt(tempoMarkers_, seconds);
  if (!found) return false;
  const std::size_t index = *found;
  const bool wasLast = index + 1 == tempoMarkers_.size();
  // A merge needs a neighbour on each side; the first and the last marker are removed plainly even
  // when merging was asked for.
  if (mergeIntoPrevious && index > 0 && !wasLast) {
    TempoMarker& previous = tempoMarkers_[index - 1];
    const TempoMarker& next = tempoMarkers_[index + 1];
    // The tempo at which the previous marker reaches the next marker's tick at its time.
    const double span = (next.seconds - previous.seconds) * previous.beatNoteValue *
                        static_cast<double>(kTicksPerWholeNote);
    // Ten quarter notes between markers 4 s apart, with a beat note value of 0.25, give 10 * 60 /
    // 4 = 150 BPM.
    const double bpm =
        static_cast<double>(SaturatingSubtract(next.ticks, previous.ticks)) * 60.0 / span;
    // If the markers share a time or tick, or their ticks run backwards, no usable tempo comes out
    // and the previous one stays.
    if (span > 0.0 && bpm > 0.0 && std::isfinite(bpm)) previous.bpm = bpm;
    const double previousSeconds = previous.seconds;
    tempoMarkers_.erase(tempoMarkers_.begin() + static_cast<std::ptrdiff_t>(index));
    // The anchor is looked up after the removal, since the previous marker may only now have
    // become it. Away from time zero its own tick depends on the tempo just changed, so everything
    // must be derived again.
    if (index - 1 == AnchorIndex() && previousSeconds != 0.0) {
      RecomputeTicks();
    } else {
      RecomputeTimeSignatureTicksFrom(previousSeconds);
    }
    return true;
  }
  // Must be read before the removal, which can hand the role to another marker.
  const bool wasAnchor = index == AnchorIndex();
  tempoMarkers_.erase(tempoMarkers_.begin() + static_cast<std::ptrdiff_t>(index));
  // Removing the last marker leaves the earlier ticks valid unless it was the anchor. An anchor at
  // exactly 0 s is no problem either: its tick was 0, so the marker before it is already measured
  // from zero at its own tempo.
  if (!wasLast || (wasAnchor && seconds != 0.0)) {
    RecomputeTicks();
  } else {
    RecomputeTimeSignatureTicksFrom(seconds);
  }
  return true;
}

bool TempoMap::AddTimeSignatureMarker(double seconds, TimeSignature timeSignature) {
  if (!timeSignature.IsValid()) {
    CORVANE_LOG(ERROR, log::MusicalTheory) << "Time signature must be valid.";
    return false;
  }
  const std::size_t p = FirstAfter(timeSignatureMarkers_, seconds,
                                   [](const TimeSignatureMarker& m) { return m.seconds; });
  // Unlike AddTempoMarker, a second marker at the same time is refused, not taken as a
  // replacement.
  if (p > 0 && timeSignatureMarkers_[p - 1].seconds == seconds) {
    CORVANE_LOG(WARNING, log::MusicalTheory)
        << "Time signature markers will have unique time stamps.";
    return false;
  }
  const bool atEnd = p == timeSignatureMarkers_.size();
  timeSignatureMarkers_.insert(timeSignatureMarkers_.begin() + static_cast<std::ptrdiff_t>(p),
                               {seconds, SecondsToTicks(seconds), timeSignature});
  // An append leaves the other ticks as they stand; an insertion has them all derived from their
  // times again.
  if (!atEnd) RecomputeTicks();
  return true;
}

bool TempoMap::RemoveTimeSignatureMarker(double seconds) {
  const std::optional<std::size_t> found = RemovableMarkerAt(timeSignatureMarkers_, seconds);
  if (!found) return false;
  const bool wasLast = *found + 1 == timeSignatureMarkers_.size();
  timeSignatureMarkers_.erase(timeSignatureMarkers_.begin() + static_cast<std::ptrdiff_t>(*found));
  if (!wasLast) RecomputeTicks();
  return true;
}

// The ticks cannot simply be shifted too: tick 0 stays at time zero, and a marker that crosses
// zero can change which one is the anchor.
void TempoMap::Offset(double seconds) {
  for (TempoMarker& m : tempoMarkers_) m.seconds += seconds;
  for (TimeSignatureMarker& m : timeSignatureMarkers_) m.seconds += seconds;
  RecomputeTicks();
}

// Derives every tick from the markers' times in three passes: the anchor from time zero, then the
// tempo markers outwards from it, then the signature markers.
void TempoMap::RecomputeTicks() {
  if (tempoMarkers_.empty()) return;  // nothing to derive ticks from
  const std::size_t anchor = AnchorIndex();
  TempoMarker& a = tempoMarkers_[anchor];
  a.ticks = musical_theory::SecondsToTicks(a.seconds, a.bpm, a.beatNoteValue);
  // Going forwards, each interval runs at the tempo of its earlier marker, whose tick must already
  // be final.
  for (std::size_t i = anchor + 1; i < tempoMarkers_.size(); ++i) {
    const TempoMarker& current = tempoMarkers_[i - 1];
    TempoMarker& next = tempoMarkers_[i];
    next.ticks = SaturatingAdd(
        current.ticks, musical_theory::SecondsToTicks(next.seconds - current.seconds, current.bpm,
                                                      current.beatNoteValue));
  }
  // Goes down to index 0 without the unsigned counter wrapping: from anchor 2 it visits 1, then 0.
  for (std::size_t i = anchor; i-- > 0;) {
    const TempoMarker& current = tempoMarkers_[i + 1];
    TempoMarker& previous = tempoMarkers_[i];
    // The negative interval at the earlier marker's own tempo.
    previous.ticks = SaturatingAdd(
        current.ticks, musical_theory::SecondsToTicks(previous.seconds - current.seconds,
                                                      previous.bpm, previous.beatNoteValue));
  }
  // Must come last, because SecondsToTicks reads the tempo markers' ticks set above.
  for (TimeSignatureMarker& m : timeSignatureMarkers_) m.ticks = SecondsToTicks(m.seconds);
}

// The cheaper update for edits that leave the tempo markers' ticks valid. Those ticks must be
// right before the call, since the signature ticks are computed from them.
void TempoMap::RecomputeTimeSignatureTicksFrom(double seconds) {
  if (tempoMarkers_.empty()) return;
  // The first tempo marker's tempo also reaches back over the time before it.
  const bool all = !(seconds > tempoMarkers_.front().seconds);
  for (TimeSignatureMarker& m : timeSignatureMarkers_) {
    if (all || m.seconds >= seconds) m.ticks = SecondsToTicks(m.seconds);
  }
}

std::optional<std::int64_t> QuantizeTicks(std::int64_t ticks, std::int64_t gridTicks,
                                          const TempoMap& tempoMap, std::int64_t lengthTicks) {
  if (gridTicks <= 0) {
    CORVANE_LOG(ERROR, log::MusicalTheory) << "QuantizeTicks: Grid must be positive.";
    return std::nullopt;
  }
  // A position outside the song is first brought to its nearer end.
  std::int64_t a = std::max<std::int64_t>(0, std::min(ticks, lengthTicks));
  // The grid is counted from the tempo marker nearest to the position (from tick 0 without one).
  const std::optional<TempoMarker> m = tempoMap.FindTempoMarkerByTicks(a, SearchMode::NEAREST);
  // Only the remainder is needed to bring the grid lines into line with the marker.
  const std::int64_t offset = m ? m->ticks % gridTicks : 0;
  const std::int64_t c = SaturatingSubtract(a, offset);
  // Adding half a grid step before cutting off the remainder rounds to the nearest line; the sign
  // follows c because the remainder does. With a grid of 100 and a marker at 30, tick 190 gives c
  // = 160, then 210, then 200, and finally 230.
  const std::int64_t half = c >= 0 ? gridTicks / 2 : -(gridTicks / 2);
  const std::int64_t shifted = SaturatingAdd(c, half);
  a = SaturatingAdd(offset, shifted - shifted % gridTicks);
  // Rounding may land one line outside the song. With a grid of 100 and offset 80, tick 10 gives
  // -20, which moves up to 80. If the song is only 50 ticks long, that steps back to -20, and
  // there is no line to return.
  if (a < 0) a = SaturatingAdd(a, gridTicks);
  if (a > lengthTicks) a = SaturatingSubtract(a, gridTicks);
  if (a < 0) return std::nullopt;
  return a;
}

}  // namespace corvane::musical_theory
