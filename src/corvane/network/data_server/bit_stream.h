#pragma once
// The bytes of one message of the data server's wire format, read from the front: an identifier
// byte, then texts as a 32-bit big-endian byte count and that many UTF-8 bytes. Also builds the
// frames the server sends.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::network {

class BitStream {
 public:
  explicit BitStream(std::string_view bytes) : bytes_(bytes) {}

  std::size_t GetRemaining() const { return bytes_.size() - position_; }
  // Each read takes from the front; false (nothing taken) when too few bytes remain.
  bool ReadByte(std::uint8_t& value);
  bool ReadUInt32(std::uint32_t& value);
  // The next count bytes, without taking them.
  std::string_view Peek(std::size_t count) const { return bytes_.substr(position_, count); }
  void Skip(std::size_t count) { position_ += count < GetRemaining() ? count : GetRemaining(); }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

// Reads one text; on a short length field or too few bytes it logs a WARNING, leaves the text
// empty and returns false.
bool ReadString(BitStream& stream, std::string& text);

// Appends the 32-bit value in network byte order.
void AppendUInt32(std::string& bytes, std::uint32_t value);

// The whole frame of one message: its length, the identifier and the text.
std::string MakeTextFrame(std::uint8_t identifier, std::string_view text);

}  // namespace corvane::network
