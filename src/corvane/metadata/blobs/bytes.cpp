/*
 * Turns integers, floats and text into blob bytes and back. Two templates do the shifting for the
 * unsigned width they are given, and the overloads first bring signed and floating values to that
 * form, so these travel as bit patterns. Readers advance the caller's cursor, so consecutive calls
 * take consecutive fields.
 */
#include "corvane/metadata/blobs/bytes.h"

#include <cstring>

namespace corvane::metadata {

namespace {

template <typename U>
void AppendBigEndian(U value, Bytes& out) {
  // For a 32-bit value the shifts are 24, 16, 8 and 0, so 0x01020304 is appended as 01 02 03 04.
  for (int shift = 8 * (static_cast<int>(sizeof(U)) - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

template <typename U>
U TakeBigEndian(const std::uint8_t*& cursor, const std::uint8_t* end) {
  // All or nothing: with three bytes left, a 4-byte read gives 0 and consumes none of them. Only
  // the unmoved cursor tells this from a stored 0.
  if (end - cursor < static_cast<std::ptrdiff_t>(sizeof(U))) return 0;
  U value = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) value = static_cast<U>((value << 8) | cursor[i]);
  cursor += sizeof(U);
  return value;
}

}  // namespace

void WriteBigEndian(std::int32_t value, Bytes& out) {
  AppendBigEndian(static_cast<std::uint32_t>(value), out);
}

void WriteBigEndian(std::uint32_t value, Bytes& out) { AppendBigEndian(value, out); }

void WriteBigEndian(std::uint64_t value, Bytes& out) { AppendBigEndian(value, out); }

void WriteBigEndian(float value, Bytes& out) {
  std::uint32_t bits;
  // Copying the bytes keeps the exact bit pattern and avoids the undefined behaviour of reading a
  // float through an integer pointer.
  std::memcpy(&bits, &value, sizeof bits);
  AppendBigEndian(bits, out);
}

void WriteBigEndian(double value, Bytes& out) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  AppendBigEndian(bits, out);
}

void WriteSynchSafe(std::uint32_t value, Bytes& out) {
  // 255 becomes 00 00 01 7F, as 1 x 128 + 127.
  for (int shift = 21; shift >= 0; shift -= 7) {
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0x7F));
  }
}

void WriteTerminatedString(std::string_view text, Bytes& out) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

std::uint32_t ReadBigEndian32(const std::uint8_t*& cursor, const std::uint8_t* end) {
  return TakeBigEndian<std::uint32_t>(cursor, end);
}

std::uint64_t ReadBigEndian64(const std::uint8_t*& cursor, const std::uint8_t* end) {
  return TakeBigEndian<std::uint64_t>(cursor, end);
}

float ReadBigEndianFloat(const std::uint8_t*& cursor, const std::uint8_t* end) {
  const std::uint32_t bits = ReadBigEndian32(cursor, end);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double ReadBigEndianDouble(const std::uint8_t*& cursor, const std::uint8_t* end) {
  const std::uint64_t bits = ReadBigEndian64(cursor, end);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::uint32_t ReadSynchSafe(const std::uint8_t*& cursor, const std::uint8_t* end) {
  if (end - cursor < 4) return 0;
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 7) | (cursor[i] & 0x7Fu);
  cursor += 4;
  return value;
}

}  // namespace corvane::metadata
