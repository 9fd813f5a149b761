#pragma once
// Note names such as "C#1" as MIDI note numbers ("C1" is 36), and the notes of the 32 pads.

#include <array>
#include <string>

namespace corvane::quillfin::engine {

// The MIDI note of a name of 2 to 4 characters: a pitch of the sharp-only table ("C", "C#" ...
// "B", case-sensitive) followed by an octave read as C's atoi reads it (no digits give 0). -1 for
// a name that does not parse; results outside 0 ... 127 are returned as computed.
int NoteNameToMidiNote(const std::string& name);

constexpr int kPadCount = 32;

// Entry i is the note of pad i: "C1" ... "G3", 36 ... 67. Built when the library loads.
const std::array<int, kPadCount>& GetPadNotes();

// The pad a note triggers, or -1 for a note outside the pads' range.
int PadOfNote(int note);

}  // namespace corvane::quillfin::engine
