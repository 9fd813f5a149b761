// Tempo sync of the standard voice: its speed follows the host tempo over the sample's tempo map,
// from marker to marker, and timed starts find their place by ticks on the map.
#include "corvane/audio/frame_limits.h"
#include "corvane/audio/sampler/standard_voice.h"

namespace corvane::audio {

using musical_theory::SearchMode;

void StandardVoice::SetSyncSpeed(double tempo, double syncTempo) {
  // Written as negations so that a NaN tempo is refused along with zero and negative ones; the
  // speed in effect then stays as it was.
  if (keyPrecedence_ || !(tempo > 0.0) || !(syncTempo > 0.0)) return;
  // With the speed parameter at 1, music at 100 BPM under a host at 120 plays at 1.2.
  speedInEffect_ = syncTempo / tempo * speedParameter_;
  UpdateSourceSpeed();
}

double StandardVoice::TempoAt(double seconds) const {
  // Played backwards, the music about to sound lies before the position, so the marker found there
  // sets the tempo.
  if (reverse_) {
    const std::optional<musical_theory::TempoMarker> before =
        tempoMap_->FindTempoMarker(seconds, SearchMode::BEFORE);
    if (before) return before->bpm;
  }
  return tempoMap_->GetTempoAt(seconds);
}

void StandardVoice::FindNextMarker(double seconds) {
  nextMarker_ =
      tempoMap_->FindTempoMarker(seconds, reverse_ ? SearchMode::BEFORE : SearchMode::AFTER);
}

void StandardVoice::SetSync(bool on) {
  if (on == sync_) return;
  sync_ = on;
  if (state_ != PLAYING) return;
  if (!on) {
    SetSpeed(speedParameter_);
  } else if (CanSyncTo(syncBpm_)) {
    SetSyncSpeed(TempoAt(playhead_), syncBpm_);
    FindNextMarker(playhead_);
  }
}

void StandardVoice::SetSyncBpm(double bpm) {
  if (bpm == syncBpm_) return;
  syncBpm_ = bpm;
  if (state_ != PLAYING || !CanSyncTo(bpm)) return;
  SetSyncSpeed(TempoAt(playhead_), bpm);
  // A voice that started before the host tempo was known has no marker to cross yet.
  if (!nextMarker_) FindNextMarker(playhead_);
}

void StandardVoice::SetTempoMap(std::shared_ptr<const musical_theory::TempoMap> map) {
  if (!sample_) return;
  // The marker came from the old map, so it goes before the map is replaced.
  nextMarker_.reset();
  tempoMap_ = std::move(map);
  if (!sync_ || !(syncBpm_ > 0.0)) return;
  if (tempoMap_) {
    SetSyncSpeed(TempoAt(playhead_), syncBpm_);
    FindNextMarker(playhead_);
  } else {
    // Equal tempos give a ratio of 1, which leaves the speed parameter alone to set the speed.
    SetSyncSpeed(syncBpm_, syncBpm_);
  }
}

double StandardVoice::GetPositionForOffset(double ticks, double frames) const {
  if (sync_ && tempoMap_) {
    // Returns the start exactly, without a round trip through ticks that could shift it.
    if (ticks == 0.0) return startPosition_;
    const double base = static_cast<double>(tempoMap_->SecondsToTicks(startPosition_));
    return tempoMap_->TicksToSeconds(TruncateFrames(reverse_ ? base - ticks : base + ticks));
  }
  if (!(sampleRate_ > 0.0)) return startPosition_;
  return reverse_ ? startPosition_ - frames / sampleRate_ : startPosition_ + frames / sampleRate_;
}

// Needs a tempo map and a next marker, as both are dereferenced unchecked.
void StandardVoice::CrossMarker() {
  const musical_theory::TempoMarker crossed = *nextMarker_;
  if (!reverse_) {
    if (syncBpm_ > 0.0 && crossed.bpm > 0.0) {
      speedInEffect_ = syncBpm_ / crossed.bpm * speedParameter_;
      activeSource_->SetSpeed(speedInEffect_);
    }
    nextMarker_ = tempoMap_->FindTempoMarker(crossed.seconds, SearchMode::AFTER);
  } else {
    // A marker's tempo holds for the music after it, so going backwards the speed comes from the
    // marker before the crossed one. Leaving a 120 BPM stretch for one at 60 under a host at 120
    // doubles the speed.
    nextMarker_ = tempoMap_->FindTempoMarker(crossed.seconds, SearchMode::BEFORE);
    if (nextMarker_ && syncBpm_ > 0.0 && nextMarker_->bpm > 0.0) {
      speedInEffect_ = syncBpm_ / nextMarker_->bpm * speedParameter_;
      activeSource_->SetSpeed(-speedInEffect_);
    }
  }
}

}  // namespace corvane::audio
