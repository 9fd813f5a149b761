#pragma once
// Reads the big-endian fields of one stored record without ever passing its end: a field that does
// not fit reads as zero and leaves the cursor where it was.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corvane/core/color.h"
#include "corvane/metadata/blobs/bytes.h"
#include "corvane/metadata/blobs/colour_bytes.h"

namespace corvane::metadata {

class PayloadReader {
 public:
  PayloadReader(const std::uint8_t* cursor, const std::uint8_t* end) : cursor_(cursor), end_(end) {}

  const std::uint8_t* cursor() const { return cursor_; }
  const std::uint8_t* end() const { return end_; }
  std::size_t Remaining() const { return static_cast<std::size_t>(end_ - cursor_); }
  bool AtEnd() const { return cursor_ >= end_; }

  std::uint8_t ReadByte() { return AtEnd() ? 0 : *cursor_++; }
  bool ReadBool() { return ReadByte() != 0; }
  std::uint16_t ReadUInt16() {
    if (Remaining() < 2) return 0;
    const auto value = static_cast<std::uint16_t>(cursor_[0] << 8 | cursor_[1]);
    cursor_ += 2;
    return value;
  }
  std::uint32_t ReadUInt32() { return ReadBigEndian32(cursor_, end_); }
  std::int32_t ReadInt32() { return static_cast<std::int32_t>(ReadUInt32()); }
  double ReadDouble() { return ReadBigEndianDouble(cursor_, end_); }
  void Skip(std::size_t count) { cursor_ += count < Remaining() ? count : Remaining(); }
  // Continues at a position that an inner reader reached (never past this reader's end).
  void MoveTo(const std::uint8_t* position) { cursor_ = position < end_ ? position : end_; }

  // A reader over the next length bytes, clipped to this reader's end. This reader does not move.
  PayloadReader Sub(std::uint32_t length) const {
    return PayloadReader(cursor_, length < Remaining() ? cursor_ + length : end_);
  }

  // 00 R G B: the first byte is skipped, a missing component reads as 0; alpha is 1.
  Color ReadColour() { return metadata::ReadColour(cursor_, end_); }

  // Text up to its 00 (consumed) or to the end.
  std::string ReadLabel() {
    if (AtEnd()) return std::string();
    const void* zero = std::memchr(cursor_, 0, Remaining());
    const std::uint8_t* stop = zero ? static_cast<const std::uint8_t*>(zero) : end_;
    std::string text(reinterpret_cast<const char*>(cursor_),
                     static_cast<std::size_t>(stop - cursor_));
    cursor_ = stop == end_ ? end_ : stop + 1;
    return text;
  }

  // Everything left, shared; none when nothing is left.
  std::shared_ptr<const Bytes> TakeRest() {
    if (AtEnd()) return nullptr;
    auto rest = std::make_shared<const Bytes>(cursor_, end_);
    cursor_ = end_;
    return rest;
  }

 private:
  const std::uint8_t* cursor_;
  const std::uint8_t* end_;
};

}  // namespace corvane::metadata
