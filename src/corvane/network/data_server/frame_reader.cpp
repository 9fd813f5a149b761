/*
 * Collects received bytes in one buffer and hands out whole frames from a moving offset, so
 * several frames in one chunk need no shifting between them. Once a length is refused, later bytes
 * are ignored and Next keeps giving the same result.
 */
#include "corvane/network/data_server/frame_reader.h"

namespace corvane::network {

void FrameReader::Append(const char* bytes, std::size_t count) {
  if (failed_) return;
  // Drop what was handed out once it is the larger part, so the buffer stays near one frame.
  if (offset_ > 0 && offset_ >= buffer_.size() / 2) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  buffer_.append(bytes, count);
}

FrameReader::Result FrameReader::Next(std::string& frame) {
  if (failed_) return Result::kTooLarge;
  if (GetBuffered() < 4) return Result::kNeedMore;
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i)
    length =
        (length << 8) | static_cast<std::uint8_t>(buffer_[offset_ + static_cast<std::size_t>(i)]);
  if (length > maxFrameBytes_) {
    failed_ = true;
    refusedLength_ = length;
    buffer_.clear();
    offset_ = 0;
    return Result::kTooLarge;
  }
  // At least 4 bytes are there, so the subtraction cannot wrap. With 10 bytes buffered and a
  // length of 7, the 6 left are too few: nothing is consumed, and the length is read again next
  // time.
  if (GetBuffered() - 4 < length) return Result::kNeedMore;
  frame.assign(buffer_, offset_ + 4, length);
  offset_ += 4 + static_cast<std::size_t>(length);
  if (offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  }
  return Result::kFrame;
}

}  // namespace corvane::network
