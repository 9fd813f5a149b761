/*
 * Looks up a key's name by its number in a fixed table; numbers outside 0 to 23 give the empty
 * text.
 */
#include "corvane-host/key_names.h"

namespace corvane::host {

std::string KeyName(int key) {
  static const char* const kNames[24] = {"Abm", "Ebm", "Bbm", "Fm",  "Cm", "Gm", "Dm", "Am",
                                         "Em",  "Bm",  "F#m", "C#m", "B",  "F#", "C#", "Ab",
                                         "Eb",  "Bb",  "F",   "C",   "G",  "D",  "A",  "E"};
  return key >= 0 && key < 24 ? kNames[key] : "";
}

}  // namespace corvane::host
