#pragma once
// A voice's tempo sync: whether its speed follows the host tempo, the host tempo, and the sample's
// tempo map with the next marker to cross in the playing direction. It finds the tempo the sample
// plays at a position, the frames to the next marker and the tempo beyond it, and the positions
// that timed starts reach by ticks on the map. The voice owns the speed these set. Runs on the
// audio thread and allocates nothing.

#include <memory>
#include <optional>

#include "corvane/musical_theory/tempo_map.h"

namespace corvane::audio {

class TempoSync {
 public:
  bool IsOn() const { return on_; }
  void SetOn(bool on) { on_ = on; }
  // The host tempo in BPM; 0 while it is unknown.
  double GetHostBpm() const { return hostBpm_; }
  void SetHostBpm(double bpm) { hostBpm_ = bpm; }

  bool HasTempoMap() const { return map_ != nullptr; }
  // A new map (or none) has no marker to cross until one is found.
  void SetTempoMap(std::shared_ptr<const musical_theory::TempoMap> map);

  // On, with a map and a host tempo to follow.
  bool CanFollow() const { return on_ && map_ && hostBpm_ > 0.0; }
  // Timed starts count their offsets in ticks on the map.
  bool CountsTicks() const { return on_ && map_ != nullptr; }

  // The tempo at a position in the playing direction: backwards, that of the marker before it.
  double TempoAt(double seconds, bool reverse) const;
  // Finds the next marker to cross from a position in the playing direction.
  void FindNextMarker(double seconds, bool reverse);
  const std::optional<musical_theory::TempoMarker>& GetNextMarker() const { return nextMarker_; }
  // Output frames from the playhead to the next marker at a playback rate, while on with a map
  // and a marker ahead (and a rate that moves).
  std::optional<double> FramesToNextMarker(double playhead, double playbackRate,
                                           double outputRate) const;
  // Passes the next marker: the tempo to play from there in the playing direction (0 for none),
  // with the marker after it as the next one.
  double CrossMarker(bool reverse);
  // The position `ticks` from `start` on the map in the playing direction.
  double PositionAtTicks(double start, double ticks, bool reverse) const;

 private:
  bool on_ = false;
  double hostBpm_ = 0.0;
  std::shared_ptr<const musical_theory::TempoMap> map_;
  std::optional<musical_theory::TempoMarker> nextMarker_;
};

}  // namespace corvane::audio
