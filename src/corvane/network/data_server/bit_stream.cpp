/*
 * Decodes numbers and length-prefixed texts from the front of a message, and encodes the frames
 * that go out. The number readers compare GetRemaining with what they need before they move the
 * position, so a failed one consumes nothing. ReadString looks with Peek, copies, and only then
 * skips.
 */
#include "corvane/network/data_server/bit_stream.h"

#include <exception>

#include "corvane/log/log.h"

namespace corvane::network {

bool BitStream::ReadByte(std::uint8_t& value) {
  if (GetRemaining() < 1) return false;
  value = static_cast<std::uint8_t>(bytes_[position_++]);
  return true;
}

bool BitStream::ReadUInt32(std::uint32_t& value) {
  if (GetRemaining() < 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes_[position_++]);
  return true;
}

bool ReadString(BitStream& stream, std::string& text) {
  text.clear();
  std::uint32_t length = 0;
  if (!stream.ReadUInt32(length)) {
    CORVANE_LOG(WARNING, log::Network) << "Failed to read length of the string.";
    return false;
  }
  // The four length bytes are already consumed here, and stay so when the text turns out too
  // short.
  if (stream.GetRemaining() < length) {
    CORVANE_LOG(WARNING, log::Network) << "Failed to read text from the bitstream.";
    return false;
  }
  try {
    text.assign(stream.Peek(length));
  } catch (const std::exception& error) {
    text.clear();
    CORVANE_LOG(WARNING, log::Network)
        << "Failed to read text from the bitstream. " << error.what();
    return false;
  }
  stream.Skip(length);
  return true;
}

void AppendUInt32(std::string& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift));
}

std::string MakeTextFrame(std::uint8_t identifier, std::string_view text) {
  std::string frame;
  frame.reserve(9 + text.size());
  // The 5 counts the identifier and the text's 4-byte length: "abc" gives 8 here, 3 in the inner
  // length and 12 bytes in all.
  AppendUInt32(frame, static_cast<std::uint32_t>(5 + text.size()));
  frame.push_back(static_cast<char>(identifier));
  AppendUInt32(frame, static_cast<std::uint32_t>(text.size()));
  frame.append(text);
  return frame;
}

}  // namespace corvane::network
