/*
 * Turns notes given in beats into MIDI messages at sample frames, from either a parsed file or a
 * list of pads. Both ways share one conversion from beats to frames and drop what falls at or past
 * the end of the render. The lists they return are in frame order.
 */
#include "corvane-host/note_schedule.h"

#include <algorithm>
#include <cmath>

namespace corvane::host {
namespace {

constexpr int kFirstPadNote = 36;
constexpr std::uint8_t kVelocity = 100;

void SortByFrame(std::vector<ScheduledEvent>& events) {
  std::stable_sort(
      events.begin(), events.end(),
      [](const ScheduledEvent& a, const ScheduledEvent& b) { return a.frame < b.frame; });
}

}  // namespace

std::int64_t FrameOfBeat(double beat, double bpm, double rate) {
  // The tempo must not be 0. At 120 BPM and 44100 Hz, beat 1 is 0.5 s, so frame 22050.
  return static_cast<std::int64_t>(std::llround(beat * 60.0 / bpm * rate));
}

std::vector<ScheduledEvent> ScheduleMidiFile(const MidiFile& file, double bpm, double rate,
                                             std::int64_t totalFrames) {
  std::vector<ScheduledEvent> events;
  for (const MidiFileEvent& e : file.events) {
    // Tick 240 at 480 ticks per quarter note is beat 0.5.
    const double beat = static_cast<double>(e.tick) / static_cast<double>(file.ticksPerQuarter);
    ScheduledEvent scheduled;
    scheduled.frame = FrameOfBeat(beat, bpm, rate);
    if (scheduled.frame >= totalFrames) break;  // the events are in time order
    std::copy(e.bytes, e.bytes + 3, scheduled.bytes);
    scheduled.size = e.size;
    events.push_back(scheduled);
  }
  return events;
}

std::vector<ScheduledEvent> SchedulePads(const std::vector<int>& pads, double bpm, double rate,
                                         std::int64_t totalFrames) {
  std::vector<ScheduledEvent> events;
  // The loop below takes a remainder by the number of pads, which must not be 0.
  if (pads.empty()) return events;
  // Each frame is worked out from the beat's number, so rounding errors do not add up over a long
  // render.
  for (std::int64_t beat = 0; FrameOfBeat(static_cast<double>(beat), bpm, rate) < totalFrames;
       ++beat) {
    const auto note = static_cast<std::uint8_t>(kFirstPadNote +
                                                pads[static_cast<std::size_t>(beat) % pads.size()]);
    ScheduledEvent on{
        FrameOfBeat(static_cast<double>(beat), bpm, rate), {0x90, note, kVelocity}, 3};
    events.push_back(on);
    ScheduledEvent off{FrameOfBeat(static_cast<double>(beat) + 0.5, bpm, rate), {0x80, note, 0}, 3};
    // A last note whose half beat runs past the end gets no note-off here.
    if (off.frame < totalFrames) events.push_back(off);
  }
  SortByFrame(events);
  return events;
}

}  // namespace corvane::host
