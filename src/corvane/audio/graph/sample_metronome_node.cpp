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
  deferred_.note = -1;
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
  // The note-off of a click on the last frame of the previous block.
  if (pendingNoteOff_ >= 0) {
    events.Emit(0, Event::Make(0, NoteOffEvent{pendingNoteOff_, velocity_, -1}));
    pendingNoteOff_ = -1;
  }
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
  // A click left over at the end of the last range opens this one, if it continues it.
  if (deferred_.note >= 0 && (!continuous || numFrames > 0)) {
    if (continuous) EmitClick(deferred_, 0, numFrames, events);
    deferred_.note = -1;
  }
  std::uint64_t firstIndex = 0;
  std::size_t count = 0;
  if (!tempoMap_->GetBeatTimeStampsInRange(start, end, beatTimes_, firstIndex, count)) return;

  const auto frames = static_cast<double>(numFrames);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = beatTimes_[i];
    if (continuous && t == lastEmittedBeat_) continue;  // clicked already
    // The accent belongs to each beat, so a range starting inside a bar still accents its downbeat.
    const std::uint64_t placeInBar = BeatInBar(t, firstIndex + i);
    const Click click{t, placeInBar == 0 ? kAccentNote : kBeatNote,
                      static_cast<std::int32_t>(placeInBar % 4)};
    // The frame the beat falls in, the same whatever the blocks: a beat whose place comes out a
    // hair below a whole frame (rounding of the range's times) is on that frame, and a beat on
    // the range's end (or a hair below it) is on the next block's first frame.
    const double place = std::floor((t - start) / (end - start) * frames + kFrameTolerance);
    if (!(place < frames)) {
      deferred_ = click;
      continue;
    }
    EmitClick(click, place > 0.0 ? static_cast<std::uint64_t>(place) : 0, numFrames, events);
  }
}

void SampleMetronomeNode::EmitClick(const Click& click, std::uint64_t frame,
                                    std::uint64_t numFrames, EventLists& events) {
  lastEmittedBeat_ = click.time;
  events.Emit(0, Event::Make(frame, NoteOnEvent{click.note, velocity_, -1}));
  // The note-off one frame later, at the start of the next block when that is past this one.
  if (frame + 1 < numFrames) {
    events.Emit(0, Event::Make(frame + 1, NoteOffEvent{click.note, velocity_, -1}));
  } else {
    pendingNoteOff_ = click.note;
  }
  SetParameter(kBeatParameter, static_cast<double>(click.beatInBar));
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
