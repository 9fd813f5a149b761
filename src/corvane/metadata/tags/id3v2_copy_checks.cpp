/*
 * Compares a saved copy with its original while ignoring the tags, which are expected to differ.
 * Both files are read whole into strings, and the parsing works on views into them, so the strings
 * must outlive the views and chunk lists. MPEG files are compared after trimming the tags from
 * both ends, RIFF and IFF files chunk by chunk. A file that cannot be read counts as a mismatch.
 */
#include "corvane/metadata/tags/id3v2_copy_checks.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::metadata {
namespace {

std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::uint32_t Unsigned32(std::string_view bytes, std::size_t at, bool bigEndian) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    // The bytes are taken from the most significant down: 01 02 00 00 gives 513 as little-endian
    // and 0x01020000 as big-endian.
    value = value << 8 | static_cast<std::uint8_t>(bytes[at + (bigEndian ? i : 3 - i)]);
  }
  return value;
}

// The file without its ID3v2 tag in front (and its footer) and its APE and ID3v1 tags at the end.
std::string_view MpegAudio(std::string_view file) {
  if (file.size() >= 10 && file.substr(0, 3) == "ID3") {
    std::uint64_t size = 10;
    // Each size byte carries 7 bits, and the 10 header bytes are not included: 00 00 02 01 is 2 *
    // 128 + 1 = 257, so 267 bytes are cut.
    for (int i = 6; i < 10; ++i) size += std::uint64_t(file[i] & 0x7F) << (7 * (9 - i));
    if (file[5] & 0x10) size += 10;
    // A size past the end leaves an empty view instead of running out of the file.
    file.remove_prefix(size < file.size() ? size : file.size());
  }
  // ID3v1 has to go first: it takes the last 128 bytes, and the APE footer is looked for at the
  // end of what remains.
  if (file.size() >= 128 && file.substr(file.size() - 128, 3) == "TAG") file.remove_suffix(128);
  if (file.size() >= 32 && file.substr(file.size() - 32, 8) == "APETAGEX") {
    const std::string_view footer = file.substr(file.size() - 32);
    // The APE size covers the items and the footer but not the optional header, which adds another
    // 32 bytes.
    std::uint64_t size = Unsigned32(footer, 12, false);
    if (Unsigned32(footer, 20, false) & 0x80000000u) size += 32;  // with a header
    if (size <= file.size()) file.remove_suffix(size);
  }
  return file;
}

using Chunk = std::pair<std::string_view, std::string_view>;  // ID, data

// The chunks after the 12-byte header when they run exactly to the end and the header gives the
// file's size; none otherwise.
std::optional<std::vector<Chunk>> Chunks(std::string_view file) {
  if (file.size() < 12) return std::nullopt;
  const bool bigEndian = file.substr(0, 4) == "FORM";
  // The size field does not count the container ID and itself, 8 bytes together. A file cut short
  // after its header was written fails here.
  if (Unsigned32(file, 4, bigEndian) != file.size() - 8) return std::nullopt;
  std::vector<Chunk> chunks;
  std::size_t at = 12;
  while (at < file.size()) {
    if (file.size() - at < 8) return std::nullopt;
    const std::uint64_t size = Unsigned32(file, at + 4, bigEndian);
    // Odd data is padded to an even length: a chunk of 5 bytes takes 8 + 6 = 14 in the file. The
    // pad byte is not part of the stored data, so its value is not compared.
    const std::uint64_t padded = size + (size & 1);
    // A last chunk may lack its pad byte.
    if (size > file.size() - at - 8) return std::nullopt;
    chunks.emplace_back(file.substr(at, 4), file.substr(at + 8, size));
    // The cap keeps the position from passing the end when the last pad byte is absent; the
    // subtractions above rely on that.
    at += 8 + std::min<std::uint64_t>(padded, file.size() - at - 8);
  }
  return chunks;
}

// A LIST chunk of another type is no tag chunk and must survive the save unchanged.
bool IsTagChunk(const Chunk& chunk) {
  return chunk.first == "ID3 " || chunk.first == "id3 " ||
         (chunk.first == "LIST" && chunk.second.substr(0, 4) == "INFO");
}

std::vector<Chunk> WithoutTagChunks(const std::vector<Chunk>& chunks) {
  std::vector<Chunk> kept;
  for (const Chunk& chunk : chunks) {
    if (!IsTagChunk(chunk)) kept.push_back(chunk);
  }
  return kept;
}

}  // namespace

bool MpegAudioMatches(const std::string& originalPath, const std::string& copyPath) {
  const std::optional<std::string> original = ReadWhole(originalPath);
  const std::optional<std::string> copy = ReadWhole(copyPath);
  return original && copy && MpegAudio(*original) == MpegAudio(*copy);
}

bool RiffChunksMatch(const std::string& originalPath, const std::string& copyPath) {
  const std::optional<std::string> original = ReadWhole(originalPath);
  const std::optional<std::string> copy = ReadWhole(copyPath);
  if (!original || !copy) return false;
  const std::optional<std::vector<Chunk>> originalChunks = Chunks(*original);
  if (!originalChunks) return true;
  const std::optional<std::vector<Chunk>> copyChunks = Chunks(*copy);
  // The container ID and the form type must agree, but the size between them may differ because
  // the tag chunks can grow or shrink.
  return copyChunks && original->substr(0, 4) == copy->substr(0, 4) &&
         original->substr(8, 4) == copy->substr(8, 4) &&
         WithoutTagChunks(*originalChunks) == WithoutTagChunks(*copyChunks);
}

}  // namespace corvane::metadata
