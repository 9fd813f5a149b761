#pragma once
// Musical keys: the 24 keys in Camelot order with their root notes, types, colours and names in
// five notations, and transposition by semitones. Every function is free and thread-safe.

#include <cstdint>
#include <string>

#include "corvane/core/color.h"

namespace corvane::musical_theory {

// 0..11 are the minor keys (Camelot 1A..12A), 12..23 the major keys (1B..12B); key k and k + 12 are
// relative keys. INVALID stands for no key; every other value outside 0..23 is treated like it.
enum class Key : std::int32_t {
  INVALID = -1,
  A_FLAT_MINOR = 0,
  E_FLAT_MINOR,
  B_FLAT_MINOR,
  F_MINOR,
  C_MINOR,
  G_MINOR,
  D_MINOR,
  A_MINOR,
  E_MINOR,
  B_MINOR,
  F_SHARP_MINOR,
  C_SHARP_MINOR,
  B_MAJOR,
  F_SHARP_MAJOR,
  C_SHARP_MAJOR,
  A_FLAT_MAJOR,
  E_FLAT_MAJOR,
  B_FLAT_MAJOR,
  F_MAJOR,
  C_MAJOR,
  G_MAJOR,
  D_MAJOR,
  A_MAJOR,
  E_MAJOR,
};

// How a key is written; other values write nothing.
enum class KeyNotation : std::int32_t {
  CLASSICAL = 0,  // "F#m", "Ab"
  OPEN_KEY = 1,   // "4M", "9D"
  CAMELOT = 2,    // "11A", "4B"
  FLATS = 3,      // "Gbm", "Ab"
  SHARPS = 4,     // "F#m", "G#"
};

enum class KeyType : std::int32_t { MAJOR = 0, MINOR = 1, INVALID = 2 };

// Pitch class of a key's root: C 0 .. B 11; the answer for an invalid key.
constexpr std::int32_t kInvalidRootNote = 12;

// The key of the same type whose root lies the given number of semitones higher (lower when
// negative); INVALID for an invalid key.
Key Transpose(Key key, std::int32_t semitones);

// The key's name in the notation; empty for an invalid key or an unknown notation.
std::string ToString(Key key, KeyNotation notation);

KeyType GetKeyType(Key key);

// 0..11, or kInvalidRootNote for an invalid key.
std::int32_t GetRootNote(Key key);

// The key's colour; opaque magenta for an invalid key.
Color ToColor(Key key);

}  // namespace corvane::musical_theory
