#pragma once
// Standard MIDI files of format 0 or 1 with a time division in ticks per quarter note: the channel
// messages of every track, merged in time order. Tempo and other meta events are read past: the
// host places the notes by beats at its own tempo.

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::host {

struct MidiFileEvent {
  std::uint64_t tick = 0;  // from the start of the file
  std::uint8_t bytes[3] = {0, 0, 0};
  std::uint8_t size = 0;  // 2 or 3
};

struct MidiFile {
  std::uint16_t format = 0;
  std::uint32_t ticksPerQuarter = 0;
  // Sorted by tick; events of one tick keep the order of their tracks and, within a track, of the
  // file.
  std::vector<MidiFileEvent> events;
};

// False with the reason in error ("truncated MIDI file", ...) for anything that is not such a
// file; never reads past the bytes.
bool ReadMidiFile(const std::string& bytes, MidiFile& file, std::string& error);

}  // namespace corvane::host
