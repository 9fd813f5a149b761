/*
 * Checks that note names convert to MIDI numbers with C-2 as 0, twelve per octave, and that the 32
 * pads map onto notes 36 to 67 and back.
 */
#include "corvane/engine/note_names.h"

#include <gtest/gtest.h>

namespace corvane::quillfin::engine {
namespace {

TEST(NoteNames, NamesAsMidiNotes) {
  struct Case {
    const char* name;
    int note;
  };
  // G3 gives (3 + 2) * 12 + 7 = 67. Octave text that is not a number counts as 0, so "Cb1" is 24
  // and "D#" is 27.
  const Case cases[] = {
      {"C1", 36},  {"C#1", 37},   {"G3", 67}, {"A#-1", 22},  {"C-2", 0},   {"C", -1},
      {"Cb1", 24}, {"E#3", -1},   {"c1", -1}, {"C#10", 145}, {"C10", 144}, {"C##1", 25},
      {"", -1},    {"C#100", -1}, {"1C", -1}, {"C 3", 60},   {"B2", 59},   {"D#", 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NoteNameToMidiNote(c.name), c.note);
  }
}

TEST(NoteNames, PadNotesRunFromC1ToG3) {
  const auto& notes = GetPadNotes();
  ASSERT_EQ(notes.size(), 32u);
  for (int pad = 0; pad < 32; ++pad) {
    EXPECT_EQ(notes[pad], 36 + pad);
    EXPECT_EQ(PadOfNote(36 + pad), pad);
  }
  EXPECT_EQ(PadOfNote(35), -1);
  EXPECT_EQ(PadOfNote(68), -1);
}

}  // namespace
}  // namespace corvane::quillfin::engine
