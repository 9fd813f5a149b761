/*
 * Serves small reads at any stream offset from one 64 KiB block, and builds the search for frame
 * headers on those reads. A request not wholly inside the block reloads it starting at the
 * requested offset. FindAcceptedHeader tests one offset after another and confirms a candidate by
 * hopping ahead from frame to frame by computed size, through the same block.
 */
#include "corvane/audio/decoder/mpeg/block_reader.h"

#include <algorithm>
#include <cstring>

#include "corvane/audio/decoder/mpeg/header_word.h"

namespace corvane::audio::mp3 {

BlockReader::BlockReader(Mp3Stream& stream)
    : stream_(stream), length_(stream.IsOpen() ? stream.GetLength() : 0), block_(kBlockBytes) {}

bool BlockReader::Load(std::int64_t offset) {
  // Emptied before the seek, so that after a failure Peek finds no block to copy from and tries to
  // load again.
  blockFilled_ = 0;
  if (!stream_.Seek(offset)) return false;
  blockStart_ = offset;
  blockFilled_ = static_cast<std::int64_t>(stream_.Read(block_.data(), 1, block_.size()));
  return blockFilled_ > 0;
}

bool BlockReader::Peek(std::int64_t offset, int count, std::uint8_t* out) {
  if (offset < 0 || count < 0 || count > kBlockBytes || offset + count > length_) return false;
  if (offset < blockStart_ || offset + count > blockStart_ + blockFilled_) {
    if (!Load(offset)) return false;
    // The stream can deliver fewer bytes than asked for, even inside length_.
    if (count > blockFilled_) return false;
  }
  std::memcpy(out, block_.data() + (offset - blockStart_), static_cast<std::size_t>(count));
  return true;
}

bool BlockReader::PeekWord(std::int64_t offset, std::uint32_t& word) {
  std::uint8_t bytes[4];
  if (!Peek(offset, 4, bytes)) return false;
  word = BigEndianWord(bytes);
  return true;
}

namespace {

constexpr int kId3v1Bytes = 128;

// Whether frames ending at `end` end the stream: at its last byte, or at a trailing ID3v1 tag.
bool IsStreamEnd(BlockReader& reader, std::int64_t end) {
  if (end == reader.Length()) return true;
  std::uint8_t tag[3];
  return end + kId3v1Bytes == reader.Length() && reader.Peek(end, 3, tag) && tag[0] == 'T' &&
         tag[1] == 'A' && tag[2] == 'G';
}

// Whether the frame with header `word` at `offset` ends the stream or is followed by `depth` more
// consistent headers (or by fewer that end the stream).
bool IsFollowedByConsistentFrames(BlockReader& reader, std::int64_t offset, std::uint32_t word,
                                  int depth) {
  for (int step = 0; step < depth; ++step) {
    const std::int64_t end = offset + HeaderFrameSize(word);
    if (IsStreamEnd(reader, end)) return true;
    std::uint32_t next;
    // A frame running past the end fails here, and so does one followed by fewer than 4 bytes that
    // are no accepted end.
    if (end > reader.Length() || !reader.PeekWord(end, next) || !IsValidHeaderWord(next) ||
        !AreConsistentHeaders(word, next)) {
      return false;
    }
    offset = end;
    word = next;
  }
  return true;
}

}  // namespace

std::int64_t FindAcceptedHeader(BlockReader& reader, std::int64_t from, bool trusted,
                                std::uint32_t& word) {
  const std::int64_t length = reader.Length();
  // The last offset with room for 4 header bytes; a stream of 3 bytes gives -1 and the loop does
  // not run.
  const std::int64_t last = std::min(length - 4, from + kMaxGarbageBytes);
  for (std::int64_t offset = from; offset <= last; ++offset) {
    std::uint32_t candidate;
    if (!reader.PeekWord(offset, candidate)) return -1;
    if (!IsValidHeaderWord(candidate)) continue;
    if ((trusted && offset == from) ||
        IsFollowedByConsistentFrames(reader, offset, candidate, kConfirmingFrames)) {
      word = candidate;
      return offset;
    }
  }
  return -1;
}

}  // namespace corvane::audio::mp3
