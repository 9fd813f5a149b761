#pragma once
// The MIDI a render sends: every event at its frame of the render, placed by beats at the
// render's tempo.

#include <cstdint>
#include <vector>

#include "corvane-host/midi_file.h"

namespace corvane::host {

struct ScheduledEvent {
  std::int64_t frame = 0;
  std::uint8_t bytes[3] = {0, 0, 0};
  std::uint8_t size = 0;
};

// The frame of a beat at the tempo: round(beat * 60 / bpm * rate).
std::int64_t FrameOfBeat(double beat, double bpm, double rate);

// The file's channel messages before totalFrames, each at its tick as beats.
std::vector<ScheduledEvent> ScheduleMidiFile(const MidiFile& file, double bpm, double rate,
                                             std::int64_t totalFrames);

// The notes of the given pads (pad n is note 36 + n) in the given order, one per beat from beat 0,
// half a beat long, velocity 100, channel 1, repeated until totalFrames.
std::vector<ScheduledEvent> SchedulePads(const std::vector<int>& pads, double bpm, double rate,
                                         std::int64_t totalFrames);

}  // namespace corvane::host
