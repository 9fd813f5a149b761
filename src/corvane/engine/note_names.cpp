#include "corvane/engine/note_names.h"

#include <cstdlib>

namespace corvane::quillfin::engine {
namespace {

const std::array<std::string, 12>& PitchNames() {
  static const std::array<std::string, 12> names = {"C",  "C#", "D",  "D#", "E",  "F",
                                                    "F#", "G",  "G#", "A",  "A#", "B"};
  return names;
}

std::array<int, kPadCount> MakePadNotes() {
  std::array<int, kPadCount> notes{};
  for (int pad = 0; pad < kPadCount; ++pad) {
    const std::string& pitch = PitchNames()[pad % 12];
    notes[pad] = NoteNameToMidiNote(pitch + std::to_string(1 + pad / 12));
  }
  return notes;
}

const std::array<int, kPadCount> padNotes = MakePadNotes();

}  // namespace

int NoteNameToMidiNote(const std::string& name) {
  if (name.size() < 2 || name.size() > 4) return -1;
  const std::size_t sharp = name.find('#');
  std::size_t pitchLength = 1;
  if (sharp == 1)
    pitchLength = 2;
  else if (sharp != std::string::npos)
    return -1;
  const std::string pitch = name.substr(0, pitchLength);
  const int octave = std::atoi(name.c_str() + pitchLength);
  const auto& names = PitchNames();
  for (int index = 0; index < 12; ++index) {
    if (names[index] == pitch) return index + 12 * octave + 24;
  }
  return -1;
}

const std::array<int, kPadCount>& GetPadNotes() { return padNotes; }

int PadOfNote(int note) {
  const int pad = note - padNotes[0];
  return pad >= 0 && pad < kPadCount ? pad : -1;
}

}  // namespace corvane::quillfin::engine
