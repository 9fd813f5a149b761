#include "corvane/audio/graph/sample_metronome_node.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "corvane/musical_theory/tick_conversion.h"

namespace corvane::audio {

SampleMetronomeNode::SampleMetronomeNode(std::int32_t id, std::string name, std::uint8_t velocity)
    : Node(id, std::move(name), {0, 0, 1, 1}), velocity_(velocity) {
  AddParameter(kBeatParameter, "Beat");
  beatTimes_.reserve(kBeatCapacity);
}

void SampleMetronomeNode::Prepare(std::uint64_t, double) { beatTimes_.reserve(kBeatCapacity); }

void SampleMetronomeNode::Reset() { beatTimes_.clear(); }

void SampleMetronomeNode::Rewind() {
  lastEmittedBeat_ = std::numeric_limits<double>::infinity();
  lastRangeEnd_ = std::numeric_limits<double>::infinity();
}

double SampleMetronomeNode::GetParameter(std::int32_t id) const {
  if (id == kBeatParameter) return beat_;
  ReportUnknownParameter(id);
  return 0.0;
}

void SampleMetronomeNode::SetParameterValue(std::int32_t id, double value) {
  if (id != kBeatParameter) {
    ReportUnknownParameter(id);
    return;
  }
  // Held within the 32-bit range, where the truncation is defined.
  const double limited = std::isnan(value) ? 0.0 : std::clamp(value, -2147483648.0, 2147483647.0);
  beat_ = static_cast<std::int32_t>(std::trunc(limited));
}

void SampleMetronomeNode::Process(AudioBufferView& view, EventLists& events) {
  for (const Event& event : events.input) {
    if (event.Is<SetMetronomeTempoMapEvent>()) {
      tempoMap_ = event.As<SetMetronomeTempoMapEvent>().tempoMap;
    } else if (event.Is<SampleTransportEvent>()) {
      const SampleTransportEvent& range = event.As<SampleTransportEvent>();
      if (tempoMap_ && range.start < range.end)
        EmitBeats(range.start, range.end, view.GetNumFrames(), events);
      lastRangeEnd_ = range.end;
    }
  }
}

void SampleMetronomeNode::EmitBeats(double start, double end, std::uint64_t numFrames,
                                    EventLists& events) {
  const bool continuous = start == lastRangeEnd_;
  std::uint64_t firstIndex = 0;
  std::size_t count = 0;
  if (!tempoMap_->GetBeatTimeStampsInRange(start, end, beatTimes_, firstIndex, count)) return;

  // Offsets in signed arithmetic: a block of one frame (or none) has no room for a note-off after
  // its note-on, and both stay inside the block.
  const std::int64_t frames = static_cast<std::int64_t>(numFrames);
  const std::int64_t lastOn = std::max<std::int64_t>(0, frames - 2);
  const std::int64_t lastFrame = std::max<std::int64_t>(0, frames - 1);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = beatTimes_[i];
    if (continuous && t == lastEmittedBeat_) continue;  // clicked at the end of the last block
    lastEmittedBeat_ = t;
    const double position =
        std::trunc((t - start) / (end - start) * static_cast<double>(numFrames));
    const std::int64_t on = position >= static_cast<double>(lastOn) ? lastOn
                            : position > 0.0 ? static_cast<std::int64_t>(position)
                                             : 0;
    const std::int64_t off = std::min(on + 1, lastFrame);
    // The accent belongs to each beat, so a range starting inside a bar still accents its downbeat.
    const std::uint64_t placeInBar = BeatInBar(t, firstIndex + i);
    const std::int32_t note = placeInBar == 0 ? kAccentNote : kBeatNote;
    const std::uint64_t beatInBar = placeInBar % 4;
    events.Emit(0, Event::Make(static_cast<std::uint64_t>(on), NoteOnEvent{note, velocity_, -1}));
    events.Emit(0, Event::Make(static_cast<std::uint64_t>(off), NoteOffEvent{note, velocity_, -1}));
    SetParameter(kBeatParameter, static_cast<double>(beatInBar));
  }
}

std::uint64_t SampleMetronomeNode::BeatInBar(double beatTime, std::uint64_t fallback) const {
  constexpr std::int64_t kLongestBeat = std::int64_t{1} << 40;
  const std::int64_t tick = tempoMap_->SecondsToTicks(beatTime);
  const std::optional<musical_theory::TempoMarker> marker = tempoMap_->FindTempoMarkerByTicks(tick);
  if (!marker || !(marker->beatNoteValue > 0.0) || !(marker->beatNoteValue < 1e6)) return fallback;
  const std::int64_t beatTicks =
      static_cast<std::int64_t>(musical_theory::BeatToTicks(marker->beatNoteValue));
  if (beatTicks <= 0 || beatTicks > kLongestBeat ||
      tick > std::numeric_limits<std::int64_t>::max() - kLongestBeat)
    return fallback;
  // The bar is looked up half a beat later: a downbeat whose time converts to the tick before its
  // bar start still belongs to that bar.
  const std::int64_t barStart = tempoMap_->GetBarStart(tick + beatTicks / 2);
  const double beats =
      std::round(static_cast<double>(tick - barStart) / static_cast<double>(beatTicks));
  return beats > 0.0 ? static_cast<std::uint64_t>(beats) : 0;
}

}  // namespace corvane::audio
