#pragma once
// Cuts one peer's TCP byte stream into messages: each is a 32-bit big-endian length and that many
// bytes. The peer chooses the length, so a frame above the limit is refused before anything is
// kept for it, and the buffer grows only with the bytes that really arrived.

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane::network {

class FrameReader {
 public:
  enum class Result { kFrame, kNeedMore, kTooLarge };

  explicit FrameReader(std::size_t max_frame_bytes) : maxFrameBytes_(max_frame_bytes) {}

  void Append(const char* bytes, std::size_t count);
  // The next whole message into frame. kTooLarge is final: the stream cannot be read on.
  Result Next(std::string& frame);

  // The length the refused frame asked for.
  std::uint32_t GetRefusedLength() const { return refusedLength_; }
  // Bytes received and not yet handed out.
  std::size_t GetBuffered() const { return buffer_.size() - offset_; }

 private:
  std::size_t maxFrameBytes_;
  std::string buffer_;
  std::size_t offset_ = 0;
  std::uint32_t refusedLength_ = 0;
  bool failed_ = false;
};

}  // namespace corvane::network
