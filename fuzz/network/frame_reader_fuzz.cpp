// The data server reads every peer's bytes as they arrive: cut the same bytes at arbitrary points
// and the frames, and where reading stops, must be those of the whole stream read at once; each
// frame is then read as the server reads a message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../metadata/quiet_log.h"
#include "corvane/network/data_server/bit_stream.h"
#include "corvane/network/data_server/frame_reader.h"

namespace {

using corvane::network::BitStream;
using corvane::network::FrameReader;

// Small enough that the fuzzer meets the refusal of oversized frames often.
constexpr std::size_t kLimit = 4096;

struct Outcome {
  std::vector<std::string> frames;
  bool refused = false;
};

void Drain(FrameReader& reader, Outcome& outcome) {
  std::string frame;
  for (;;) {
    const auto result = reader.Next(frame);
    if (result == FrameReader::Result::kFrame) {
      if (frame.size() > kLimit) __builtin_trap();
      outcome.frames.push_back(frame);
    } else {
      if (result == FrameReader::Result::kTooLarge) outcome.refused = true;
      return;
    }
  }
}

void ReadAsTheServerDoes(const std::string& frame) {
  BitStream stream(frame);
  std::uint8_t identifier = 0;
  if (!stream.ReadByte(identifier)) return;
  const std::size_t before = stream.GetRemaining();
  std::string text;
  const bool read = corvane::network::ReadString(stream, text);
  if (read ? text.size() + 4 != before - stream.GetRemaining() : !text.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte seeds the cut points; the rest is the stream.
  std::uint32_t seed = data[0] * 2654435761u + 1;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const std::size_t count = size - 1;

  FrameReader whole(kLimit);
  whole.Append(bytes, count);
  Outcome expected;
  Drain(whole, expected);

  FrameReader pieces(kLimit);
  Outcome got;
  std::size_t at = 0;
  while (at < count) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t piece = 1 + (seed >> 16) % 64;
    const std::size_t take = piece < count - at ? piece : count - at;
    pieces.Append(bytes + at, take);
    at += take;
    Drain(pieces, got);
  }
  if (got.frames != expected.frames || got.refused != expected.refused) __builtin_trap();
  for (const auto& frame : expected.frames) ReadAsTheServerDoes(frame);
  return 0;
}
