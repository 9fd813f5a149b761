/*
 * Answers tempo and position questions on a sample's tempo map for a playhead moving either way.
 * FindNextMarker sets the marker that FramesToNextMarker measures to and CrossMarker moves on
 * from, so CrossMarker needs one found first. FramesToNextMarker checks for a map itself; the
 * other lookups need one set.
 */
#include "corvane/audio/sampler/tempo_sync.h"

#include <cmath>

#include "corvane/audio/frame_limits.h"

namespace corvane::audio {

using musical_theory::SearchMode;

void TempoSync::SetTempoMap(std::shared_ptr<const musical_theory::TempoMap> map) {
  map_ = std::move(map);
  nextMarker_.reset();
}

double TempoSync::TempoAt(double seconds, bool reverse) const {
  if (reverse) {
    const std::optional<musical_theory::TempoMarker> before =
        map_->FindTempoMarker(seconds, SearchMode::BEFORE);
    if (before) return before->bpm;
  }
  return map_->GetTempoAt(seconds);
}

void TempoSync::FindNextMarker(double seconds, bool reverse) {
  nextMarker_ = map_->FindTempoMarker(seconds, reverse ? SearchMode::BEFORE : SearchMode::AFTER);
}

std::optional<double> TempoSync::FramesToNextMarker(double playhead, double playbackRate,
                                                    double outputRate) const {
  if (!on_ || !map_ || !nextMarker_ || playbackRate == 0.0) return std::nullopt;
  // From 10 s to a marker at 12 s, at rate 2 and 48000 Hz: 2 / 2 * 48000 = 48000 frames.
  return std::fabs(nextMarker_->seconds - playhead) / playbackRate * outputRate;
}

double TempoSync::CrossMarker(bool reverse) {
  const musical_theory::TempoMarker crossed = *nextMarker_;
  if (!reverse) {
    nextMarker_ = map_->FindTempoMarker(crossed.seconds, SearchMode::AFTER);
    return crossed.bpm;
  }
  // Backwards, the music beyond the marker is that of the one before it.
  nextMarker_ = map_->FindTempoMarker(crossed.seconds, SearchMode::BEFORE);
  // With 120 BPM at 0 s and 90 at 8 s, crossing 8 s backwards returns 120.
  return nextMarker_ ? nextMarker_->bpm : 0.0;
}

double TempoSync::PositionAtTicks(double start, double ticks, bool reverse) const {
  // Zero ticks skips the trip to ticks and back, which could round the position.
  if (ticks == 0.0) return start;
  const double base = static_cast<double>(map_->SecondsToTicks(start));
  return map_->TicksToSeconds(TruncateFrames(reverse ? base - ticks : base + ticks));
}

}  // namespace corvane::audio
