#include "corvane/metadata/tags/damaged_tags.h"

#include <taglib/id3v2extendedheader.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "corvane/log/log.h"
#include "corvane/metadata/files/track_file.h"

namespace corvane::metadata {
namespace {

constexpr std::size_t kId3v2HeaderBytes = 10;
constexpr std::uint8_t kUnsynchronisationFlag = 0x80;
constexpr std::size_t kFlacBlockHeaderBytes = 4;
constexpr std::uint8_t kFlacLastBlockFlag = 0x80;
constexpr std::uint8_t kFlacCommentBlock = 4;

std::uint32_t BigEndian(const std::uint8_t* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

std::uint32_t LittleEndian32(const std::uint8_t* p) {
  return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Reads a file's bytes from an offset; false when fewer are there.
bool ReadExactly(platform::OpenFile& file, std::uint64_t offset, std::uint8_t* out,
                 std::size_t size) {
  while (size > 0) {
    const long long count = file.ReadAt(offset, out, size);
    if (count <= 0) return false;
    offset += static_cast<std::uint64_t>(count);
    out += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

// A comment: vendor length and text, the field count, then each field's length and text, all
// inside the bytes. What follows the last field (an Ogg framing bit, padding) is not judged.
bool CommentFits(const std::vector<std::uint8_t>& block) {
  std::size_t at = 0;
  const auto take = [&](std::uint32_t& value) {
    if (block.size() - at < 4) return false;
    value = LittleEndian32(block.data() + at);
    at += 4;
    return true;
  };
  std::uint32_t length = 0;
  if (!take(length) || block.size() - at < length) return false;
  at += length;
  std::uint32_t count = 0;
  if (!take(count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!take(length) || block.size() - at < length) return false;
    at += length;
  }
  return true;
}

// The data of the first "ID3 " (or "id3 ") chunk: chunk sizes are little-endian in RIFF files and
// big-endian in IFF files; a chunk of odd size is followed by a pad byte.
std::optional<std::uint64_t> FindId3Chunk(platform::OpenFile& file, bool littleEndian) {
  constexpr std::uint64_t kFormHeaderBytes = 12;
  constexpr std::size_t kChunkHeaderBytes = 8;
  std::uint8_t header[kChunkHeaderBytes];
  for (std::uint64_t offset = kFormHeaderBytes; ReadExactly(file, offset, header, sizeof header);) {
    const std::uint32_t size = littleEndian ? LittleEndian32(header + 4) : BigEndian(header + 4, 4);
    offset += kChunkHeaderBytes;
    if (std::memcmp(header, "ID3 ", 4) == 0 || std::memcmp(header, "id3 ", 4) == 0) return offset;
    offset += size + (size & 1u);
  }
  return std::nullopt;
}

}  // namespace

bool Id3v2TagIsWhole(const std::string& path, Id3v2Place place, const TagLib::ID3v2::Tag& tag) {
  platform::OpenFile file;
  if (platform::OpenFile::OpenRegular(path, platform::OpenFile::Mode::kRead, file) !=
      platform::OpenResult::kOpened) {
    return false;
  }
  std::uint64_t start = 0;
  if (place != Id3v2Place::kFileStart) {
    const std::optional<std::uint64_t> chunk = FindId3Chunk(file, place == Id3v2Place::kRiffChunk);
    if (!chunk) return true;
    start = *chunk;
  }
  std::uint8_t header[kId3v2HeaderBytes];
  if (!ReadExactly(file, start, header, sizeof header) || std::memcmp(header, "ID3", 3) != 0) {
    return true;
  }
  const TagLib::ID3v2::Header* parsed = tag.header();
  // A tag unsynchronised as a whole is parsed from other bytes than those on disk, and the frames
  // of an ID3v2.2 tag change their headers when the library converts them: neither is judged.
  if (parsed == nullptr || (header[5] & kUnsynchronisationFlag) != 0 ||
      parsed->majorVersion() < 3) {
    return true;
  }
  std::uint64_t consumed = 0;
  if (parsed->extendedHeader() && tag.extendedHeader()) consumed += tag.extendedHeader()->size();
  for (const TagLib::ID3v2::Frame* frame : tag.frameList()) {
    consumed += frame->headerSize() + frame->size();
  }
  const std::uint64_t frameBytes = parsed->tagSize();
  if (consumed > frameBytes) return false;
  // What the library did not take must be padding.
  std::vector<std::uint8_t> rest(static_cast<std::size_t>(frameBytes - consumed));
  if (!ReadExactly(file, start + kId3v2HeaderBytes + consumed, rest.data(), rest.size())) {
    return false;
  }
  for (const std::uint8_t byte : rest) {
    if (byte != 0) return false;
  }
  return true;
}

bool FlacCommentIsWhole(const std::string& path) {
  platform::OpenFile file;
  if (platform::OpenFile::OpenRegular(path, platform::OpenFile::Mode::kRead, file) !=
      platform::OpenResult::kOpened) {
    return false;
  }
  std::uint8_t bytes[kId3v2HeaderBytes];
  std::uint64_t offset = 0;
  // An ID3v2 tag in front: its header, a synch-safe size, and a footer when flagged.
  if (ReadExactly(file, 0, bytes, kId3v2HeaderBytes) && std::memcmp(bytes, "ID3", 3) == 0) {
    const std::uint32_t size = (bytes[6] & 0x7Fu) << 21 | (bytes[7] & 0x7Fu) << 14 |
                               (bytes[8] & 0x7Fu) << 7 | (bytes[9] & 0x7Fu);
    offset = kId3v2HeaderBytes + std::uint64_t{size} + ((bytes[5] & 0x10) ? 10 : 0);
  }
  if (!ReadExactly(file, offset, bytes, 4) || std::memcmp(bytes, "fLaC", 4) != 0) return true;
  offset += 4;
  for (;;) {
    if (!ReadExactly(file, offset, bytes, kFlacBlockHeaderBytes)) return true;
    const std::uint32_t length = BigEndian(bytes + 1, 3);
    offset += kFlacBlockHeaderBytes;
    if ((bytes[0] & 0x7F) == kFlacCommentBlock) {
      std::vector<std::uint8_t> block(length);
      return ReadExactly(file, offset, block.data(), block.size()) && CommentFits(block);
    }
    if (bytes[0] & kFlacLastBlockFlag) return true;
    offset += length;
  }
}

bool OggCommentPacketIsWhole(const TagLib::ByteVector& packet) {
  constexpr char kHeader[] = "\x03vorbis";
  constexpr std::size_t kHeaderBytes = sizeof kHeader - 1;
  if (packet.size() < kHeaderBytes || std::memcmp(packet.data(), kHeader, kHeaderBytes) != 0) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(packet.data());
  return CommentFits(std::vector<std::uint8_t>(bytes + kHeaderBytes, bytes + packet.size()));
}

bool WarnDamaged(const std::string& path, const char* kind) {
  CORVANE_LOG(WARNING, log::Metadata)
      << "The " << kind << " tags of '" << path
      << "' are damaged and do not read back whole; they are left as they are and not rewritten";
  return false;
}

}  // namespace corvane::metadata
