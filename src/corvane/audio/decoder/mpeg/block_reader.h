#pragma once
// Random access to a stream's bytes through one buffered block, so that walking headers byte by
// byte and jumping over frame bodies costs memory copies, not one file read per byte.

#include <cstdint>
#include <vector>

#include "corvane/audio/decoder/mpeg/mp3_stream.h"

namespace corvane::audio::mp3 {

class BlockReader {
 public:
  static constexpr int kBlockBytes = 64 * 1024;

  explicit BlockReader(Mp3Stream& stream);

  std::int64_t Length() const { return length_; }
  // Copies the count bytes at offset into out; false when they are not all in the stream.
  bool Peek(std::int64_t offset, int count, std::uint8_t* out);
  // The big-endian word of the 4 bytes at offset.
  bool PeekWord(std::int64_t offset, std::uint32_t& word);
  // Forgets the buffered block (after the stream may have changed).
  void Invalidate() { blockFilled_ = 0; }

 private:
  bool Load(std::int64_t offset);

  Mp3Stream& stream_;
  std::int64_t length_;
  std::vector<std::uint8_t> block_;
  std::int64_t blockStart_ = 0;
  std::int64_t blockFilled_ = 0;
};

// How far the search for a frame header walks over bytes that are no frame before it gives up, so
// that a large file that is no MPEG audio is refused promptly.
constexpr std::int64_t kMaxGarbageBytes = 1 << 20;

// How many consistent frame headers must follow a header found after bytes that are no frame,
// so that a renamed file of another kind does not play as noise.
constexpr int kConfirmingFrames = 2;

// Finds the next frame header at or after offset `from`. A header right at `from` is taken as it
// is when `trusted` (it continues an accepted stream); any other header, found after bytes that
// are no frame, is taken only when the next kConfirmingFrames frame headers follow it, consistent
// (same version, layer and sample rate), or its frames end exactly at the end of the stream or
// at a trailing ID3v1 tag (so that a sound of one or two frames with a tag still plays). Returns
// the header's offset, or -1 when none was found within kMaxGarbageBytes or before the end. A
// trusted header whose frame runs past the end is returned too (the caller sees the short frame);
// an untrusted one is passed over.
std::int64_t FindAcceptedHeader(BlockReader& reader, std::int64_t from, bool trusted,
                                std::uint32_t& word);

}  // namespace corvane::audio::mp3
