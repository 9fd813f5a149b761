/*
 * Answers questions about a musical key from one constant table, in which the numeric value of a
 * Key is the index of its row. Each public function first fetches the row through one
 * range-checked lookup, then reads a column from it. A value without a row is logged as an error
 * and answered with the function's own invalid result. Transposition works the other way round: it
 * computes the wanted root and searches the table for the row that has it. There is no mutable
 * state, so calls may come in any order.
 */
#include "corvane/musical_theory/key.h"

#include "corvane/log/log.h"

namespace corvane::musical_theory {
namespace {

// The order of the names must follow the values of KeyNotation, because ToString uses the notation
// directly as the index.
struct KeyRow {
  const char* names[5];  // by KeyNotation: classical, open key, Camelot, flats, sharps
  std::int32_t root;
  KeyType type;
  Color color;
};

constexpr int kKeyCount = 24;

// One row per key, in Camelot order. Constant data: it exists before any caller does.
constexpr KeyRow kKeys[kKeyCount] = {
    {{"Abm", "6M", "1A", "Abm", "G#m"}, 8, KeyType::MINOR, Color(0, 213, 143)},
    {{"Ebm", "7M", "2A", "Ebm", "D#m"}, 3, KeyType::MINOR, Color(63, 254, 63)},
    {{"Bbm", "8M", "3A", "Bbm", "A#m"}, 10, KeyType::MINOR, Color(152, 254, 0)},
    {{"Fm", "9M", "4A", "Fm", "Fm"}, 5, KeyType::MINOR, Color(254, 214, 0)},
    {{"Cm", "10M", "5A", "Cm", "Cm"}, 0, KeyType::MINOR, Color(249, 140, 40)},
    {{"Gm", "11M", "6A", "Gm", "Gm"}, 7, KeyType::MINOR, Color(254, 100, 45)},
    {{"Dm", "12M", "7A", "Dm", "Dm"}, 2, KeyType::MINOR, Color(249, 72, 72)},
    {{"Am", "1M", "8A", "Am", "Am"}, 9, KeyType::MINOR, Color(254, 63, 234)},
    {{"Em", "2M", "9A", "Em", "Em"}, 4, KeyType::MINOR, Color(172, 100, 254)},
    {{"Bm", "3M", "10A", "Bm", "Bm"}, 11, KeyType::MINOR, Color(62, 138, 253)},
    {{"F#m", "4M", "11A", "Gbm", "F#m"}, 6, KeyType::MINOR, Color(0, 201, 254)},
    {{"C#m", "5M", "12A", "Dbm", "C#m"}, 1, KeyType::MINOR, Color(0, 231, 231)},
    {{"B", "6D", "1B", "B", "B"}, 11, KeyType::MAJOR, Color(0, 138, 92)},
    {{"F#", "7D", "2B", "Gb", "F#"}, 6, KeyType::MAJOR, Color(44, 176, 44)},
    {{"C#", "8D", "3B", "Db", "C#"}, 1, KeyType::MAJOR, Color(106, 176, 0)},
    {{"Ab", "9D", "4B", "Ab", "G#"}, 8, KeyType::MAJOR, Color(176, 150, 0)},
    {{"Eb", "10D", "5B", "Eb", "D#"}, 3, KeyType::MAJOR, Color(173, 98, 28)},
    {{"Bb", "11D", "6B", "Bb", "A#"}, 10, KeyType::MAJOR, Color(176, 70, 32)},
    {{"F", "12D", "7B", "F", "F"}, 5, KeyType::MAJOR, Color(173, 50, 50)},
    {{"C", "1D", "8B", "C", "C"}, 0, KeyType::MAJOR, Color(176, 44, 163)},
    {{"G", "2D", "9B", "G", "G"}, 7, KeyType::MAJOR, Color(119, 69, 176)},
    {{"D", "3D", "10B", "D", "D"}, 2, KeyType::MAJOR, Color(42, 96, 176)},
    {{"A", "4D", "11B", "A", "A"}, 9, KeyType::MAJOR, Color(0, 138, 176)},
    {{"E", "5D", "12B", "E", "E"}, 4, KeyType::MAJOR, Color(0, 156, 156)},
};

// The key's row, or null for INVALID and every other value outside the table.
const KeyRow* Row(Key key) {
  const auto index = static_cast<std::int32_t>(key);
  // Both bounds are needed: a Key can be cast from any stored integer, and INVALID is -1.
  return index >= 0 && index < kKeyCount ? &kKeys[index] : nullptr;
}

}  // namespace

// Keeps the type and moves the root around the octave. A minor (root 9) up 5 gives 14, which wraps
// to 2: D minor. Down 10 gives -1, which wraps to 11: B minor.
Key Transpose(Key key, std::int32_t semitones) {
  const KeyRow* row = Row(key);
  if (!row) {
    CORVANE_LOG(ERROR, log::MusicalTheory) << "Cannot transpose an invalid key.";
    return Key::INVALID;
  }
  // Remainders of 32-bit values stay small, so adding 12 cannot overflow.
  const std::int32_t root = ((row->root + semitones % 12) % 12 + 12) % 12;
  for (int k = 0; k < kKeyCount; ++k) {
    // The index can be cast back to a Key only because the rows stand in the order of the enum.
    // Each type has each of the 12 roots once, so the first match is the only one.
    if (kKeys[k].type == row->type && kKeys[k].root == root) return static_cast<Key>(k);
  }
  return Key::INVALID;
}

std::string ToString(Key key, KeyNotation notation) {
  const KeyRow* row = Row(key);
  if (!row) {
    CORVANE_LOG(ERROR, log::MusicalTheory) << "ToString: Cannot translate an invalid key";
    return {};
  }
  const auto column = static_cast<std::int32_t>(notation);
  // An unknown notation gives an empty name without a log entry, unlike an invalid key.
  if (column < 0 || column >= 5) return {};
  return row->names[column];
}

KeyType GetKeyType(Key key) {
  const KeyRow* row = Row(key);
  if (!row) {
    CORVANE_LOG(ERROR, log::MusicalTheory) << "Cannot determine type of an invalid key.";
    return KeyType::INVALID;
  }
  return row->type;
}

std::int32_t GetRootNote(Key key) {
  const KeyRow* row = Row(key);
  if (!row) {
    CORVANE_LOG(ERROR, log::MusicalTheory) << "Cannot find a root note for an invalid key.";
    // The value 12 lies just above the real roots 0..11, so it cannot be mistaken for C. Callers
    // must test for it before using the result as an index.
    return kInvalidRootNote;
  }
  return row->root;
}

Color ToColor(Key key) {
  const KeyRow* row = Row(key);
  if (!row) {
    CORVANE_LOG(ERROR, log::MusicalTheory) << "ToColor: Cannot translate an invalid key";
    return Color();
  }
  return row->color;
}

}  // namespace corvane::musical_theory
