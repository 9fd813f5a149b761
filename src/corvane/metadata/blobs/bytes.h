#pragma once
// The byte-level writers and readers that every metadata blob shares. Blobs store integers
// unsigned and big-endian and floats as the bytes of their IEEE-754 bit pattern, most significant
// first. Writers append to a growable buffer; readers walk a cursor towards an end and never read
// past it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::metadata {

using Bytes = std::vector<std::uint8_t>;

// A read-only view of bytes received from a file or a tag: it owns nothing.
class ByteSpan {
 public:
  constexpr ByteSpan() = default;
  constexpr ByteSpan(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  ByteSpan(const Bytes& bytes) : data_(bytes.data()), size_(bytes.size()) {}  // NOLINT: implicit
  // The bytes of a text, as tag libraries hand binary fields over.
  static ByteSpan FromText(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }
  // The bytes from offset on (empty when offset lies past the end).
  ByteSpan Skip(std::size_t offset) const {
    return offset >= size_ ? ByteSpan(end(), 0) : ByteSpan(data_ + offset, size_ - offset);
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Writers: each appends to the buffer.
void WriteBigEndian(std::int32_t value, Bytes& out);   // 4 bytes
void WriteBigEndian(std::uint32_t value, Bytes& out);  // 4 bytes
void WriteBigEndian(std::uint64_t value, Bytes& out);  // 8 bytes
void WriteBigEndian(float value, Bytes& out);          // the 4 bytes of its bit pattern
void WriteBigEndian(double value, Bytes& out);         // the 8 bytes of its bit pattern
// 4 bytes of 7 bits each (bits 21-27, 14-20, 7-13, 0-6), high bits 0; bits above 27 are dropped.
void WriteSynchSafe(std::uint32_t value, Bytes& out);
// The text's bytes and a 00.
void WriteTerminatedString(std::string_view text, Bytes& out);

// Readers: when enough bytes remain they are read and the cursor moves past them; otherwise the
// result is 0 and the cursor stays.
std::uint32_t ReadBigEndian32(const std::uint8_t*& cursor, const std::uint8_t* end);
std::uint64_t ReadBigEndian64(const std::uint8_t*& cursor, const std::uint8_t* end);
float ReadBigEndianFloat(const std::uint8_t*& cursor, const std::uint8_t* end);
double ReadBigEndianDouble(const std::uint8_t*& cursor, const std::uint8_t* end);
// Four bytes read as a synch-safe integer: the low seven bits of each, most significant first.
std::uint32_t ReadSynchSafe(const std::uint8_t*& cursor, const std::uint8_t* end);

}  // namespace corvane::metadata
