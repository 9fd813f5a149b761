// MIDI files come from the user: any bytes must read or be refused with a reason, and what reads
// holds only channel messages in time order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "corvane-host/midi_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  corvane::host::MidiFile file;
  std::string error;
  if (!corvane::host::ReadMidiFile(bytes, file, error)) {
    if (error.empty() || !file.events.empty()) std::abort();
    return 0;
  }
  if (file.ticksPerQuarter == 0 || file.format > 1) std::abort();
  for (std::size_t i = 0; i < file.events.size(); ++i) {
    const auto& e = file.events[i];
    if (e.bytes[0] < 0x80 || e.bytes[0] >= 0xf0 || (e.size != 2 && e.size != 3)) std::abort();
    if (i > 0 && file.events[i - 1].tick > e.tick) std::abort();
  }
  return 0;
}
