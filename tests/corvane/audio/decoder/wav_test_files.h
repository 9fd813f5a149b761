#pragma once
// WAV bytes built field by field, for headers no tool writes, and small helpers for the files
// that sox writes.

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::audio::test {

using Bytes = std::vector<std::uint8_t>;

inline void PutU16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void PutU32(Bytes& out, std::uint32_t value) {
  PutU16(out, value & 0xFFFF);
  PutU16(out, value >> 16);
}

// id, 32-bit size, payload (no pad byte added).
inline Bytes Chunk(const char* id, const Bytes& payload, std::uint32_t claimedSize) {
  Bytes out(id, id + 4);
  PutU32(out, claimedSize);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
inline Bytes Chunk(const char* id, const Bytes& payload) {
  return Chunk(id, payload, static_cast<std::uint32_t>(payload.size()));
}

struct Format {
  std::uint16_t tag = 1;
  std::uint16_t channels = 2;
  std::uint32_t rate = 44100;
  std::uint16_t align = 4;
  std::uint16_t bits = 16;
};

inline Bytes FmtChunk(const Format& f) {
  Bytes payload;
  PutU16(payload, f.tag);
  PutU16(payload, f.channels);
  PutU32(payload, f.rate);
  PutU32(payload, f.rate * f.align);
  PutU16(payload, f.align);
  PutU16(payload, f.bits);
  return Chunk("fmt ", payload);
}

// "RIFF", the size of what follows, "WAVE" and the chunks as given.
inline Bytes Riff(const std::vector<Bytes>& chunks) {
  Bytes body{'W', 'A', 'V', 'E'};
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes out{'R', 'I', 'F', 'F'};
  PutU32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace corvane::audio::test
