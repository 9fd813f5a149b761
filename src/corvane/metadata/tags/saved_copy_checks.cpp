/*
 * Compares a saved copy with its original by walking the container structure of each file
 * directly, without the tag library. FLAC files are compared by their audio bytes, Ogg files by
 * their page chain and last page, and MP4 files by their chain of top-level boxes. The walkers
 * read through FileReader, which refuses reads past the end, so a truncated file shows up as a
 * failed read or as a chain that misses the end.
 */
#include "corvane/metadata/tags/saved_copy_checks.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace corvane::metadata {
namespace {

// A file read in pieces at given offsets; a read beyond the end fails.
class FileReader {
 public:
  explicit FileReader(const std::string& path) : in_(path, std::ios::binary) {
    if (in_) {
      in_.seekg(0, std::ios::end);
      length_ = static_cast<std::uint64_t>(in_.tellg());
    }
  }

  // Reports the stream's state, which a short read also turns false, so ask it before the first
  // Read.
  bool IsOpen() const { return static_cast<bool>(in_); }
  std::uint64_t Length() const { return length_; }

  bool Read(std::uint64_t offset, void* out, std::size_t size) {
    // Subtracting from the length instead of adding to the offset keeps a huge offset or size
    // taken from a damaged file from wrapping round.
    if (offset > length_ || size > length_ - offset) return false;
    // An earlier short read leaves the stream in a failed state in which seeking does nothing, so
    // the state is cleared first.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(in_.gcount()) == size;
  }

 private:
  std::ifstream in_;
  std::uint64_t length_ = 0;
};

// Takes at most four bytes, the width of the result. The three bytes 00 01 02 give 258.
std::uint32_t BigEndian(const std::uint8_t* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

// Where the audio frames of a FLAC file begin and end (before an ID3v1 tag); none when the
// metadata blocks cannot be walked.
struct Range {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// Skips an ID3v2 tag, checks the "fLaC" marker and steps over the metadata blocks. What follows
// the last block is audio, up to a trailing ID3v1 tag.
std::optional<Range> FlacAudioRange(FileReader& file) {
  std::uint64_t offset = 0;
  std::uint8_t header[10];
  // An ID3v2 tag in front: ten header bytes, a synch-safe size, and a footer when flagged.
  if (file.Read(0, header, 10) && std::memcmp(header, "ID3", 3) == 0) {
    // Each size byte carries seven bits: 00 00 02 01 means 2 * 128 + 1 = 257, so the FLAC marker
    // is expected at 267, or at 277 with a footer.
    const std::uint32_t size = (header[6] & 0x7Fu) << 21 | (header[7] & 0x7Fu) << 14 |
                               (header[8] & 0x7Fu) << 7 | (header[9] & 0x7Fu);
    offset = 10 + std::uint64_t{size} + ((header[5] & 0x10) ? 10 : 0);
  }
  if (!file.Read(offset, header, 4) || std::memcmp(header, "fLaC", 4) != 0) return std::nullopt;
  offset += 4;
  for (bool last = false; !last;) {
    if (!file.Read(offset, header, 4)) return std::nullopt;
    // The top bit of the first byte marks the last metadata block, and the next three bytes hold
    // its length without the four header bytes. A header of 84 00 00 28 is a last block of 40
    // bytes, so the audio starts 44 bytes further on.
    last = (header[0] & 0x80) != 0;
    offset += 4 + std::uint64_t{BigEndian(header + 1, 3)};
  }
  Range range{offset, file.Length()};
  // Block contents are skipped without being read, so a length that runs past the end of the file
  // is noticed only here.
  if (range.begin > range.end) return std::nullopt;
  // An ID3v1 tag is the last 128 bytes of a file and starts with "TAG". Leaving it out of the
  // range keeps a change to it from counting as a change of the audio.
  if (range.end - range.begin >= 128 && file.Read(range.end - 128, header, 3) &&
      std::memcmp(header, "TAG", 3) == 0) {
    range.end -= 128;
  }
  return range;
}

struct LastPage {
  std::uint64_t granule = 0;
  bool endOfStream = false;
};

// Walks the pages from the start; none unless they run exactly to the end.
std::optional<LastPage> WalkOggPages(FileReader& file) {
  std::uint64_t offset = 0;
  std::optional<LastPage> last;
  std::array<std::uint8_t, 27> header;
  std::array<std::uint8_t, 255> lacing;
  while (offset < file.Length()) {
    if (!file.Read(offset, header.data(), header.size()) ||
        std::memcmp(header.data(), "OggS", 4) != 0) {
      return std::nullopt;
    }
    const int segments = header[26];
    if (!file.Read(offset + header.size(), lacing.data(), static_cast<std::size_t>(segments))) {
      return std::nullopt;
    }
    // The body length is the sum of the lacing values. With two segments of 255 and 10 the body
    // has 265 bytes, and the next page starts 27 + 2 + 265 = 294 bytes after this one.
    std::uint64_t body = 0;
    for (int i = 0; i < segments; ++i) body += lacing[static_cast<std::size_t>(i)];
    offset += header.size() + static_cast<std::uint64_t>(segments) + body;
    LastPage page;
    // The granule position is stored little-endian in bytes 6 to 13, so the loop takes the highest
    // byte first.
    for (int i = 7; i >= 0; --i) page.granule = page.granule << 8 | header[6 + i];
    page.endOfStream = (header[5] & 0x04) != 0;
    last = page;
  }
  // The body isn't read, so a last page that is cut short shows only as an offset beyond the
  // length. An empty file has no page and gives none as well.
  if (offset != file.Length()) return std::nullopt;
  return last;
}

// Whether the top-level boxes run exactly to the end.
bool BoxesComplete(FileReader& file) {
  std::uint64_t offset = 0;
  std::uint8_t header[16];
  while (offset < file.Length()) {
    if (!file.Read(offset, header, 8)) return false;
    std::uint64_t size = BigEndian(header, 4);
    if (size == 0) return true;  // the last box runs to the end
    // A size of 1 means that the real size is in the next eight bytes, so such a box has at least
    // 16 bytes of header. Sizes count the header, and the lower limits also make sure that each
    // step moves forward.
    if (size == 1) {
      if (!file.Read(offset + 8, header + 8, 8)) return false;
      size = std::uint64_t{BigEndian(header + 8, 4)} << 32 | BigEndian(header + 12, 4);
      if (size < 16) return false;
    } else if (size < 8) {
      return false;
    }
    // Boxes of 32 and 1000 bytes fill a file of 1032 bytes exactly. With one byte missing, the
    // second box exceeds the 1000 - 1 bytes left and the file counts as incomplete.
    if (size > file.Length() - offset) return false;
    offset += size;
  }
  return offset == file.Length();
}

}  // namespace

bool FlacAudioMatches(const std::string& originalPath, const std::string& copyPath) {
  FileReader original(originalPath);
  FileReader copy(copyPath);
  if (!original.IsOpen() || !copy.IsOpen()) return false;
  const auto a = FlacAudioRange(original);
  const auto b = FlacAudioRange(copy);
  // The audio may start at different offsets, since a tag write can change the size of the
  // metadata, but its length must be equal.
  if (!a || !b || a->end - a->begin != b->end - b->begin) return false;
  std::vector<std::uint8_t> left(1 << 16);
  std::vector<std::uint8_t> right(left.size());
  // Compares pieces of up to 64 KiB, so memory use doesn't grow with the song: 100000 bytes take
  // one piece of 65536 and one of 34464.
  for (std::uint64_t done = 0, total = a->end - a->begin; done < total;) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(left.size(), total - done));
    if (!original.Read(a->begin + done, left.data(), piece) ||
        !copy.Read(b->begin + done, right.data(), piece) ||
        std::memcmp(left.data(), right.data(), piece) != 0) {
      return false;
    }
    done += piece;
  }
  return true;
}

bool OggPagesMatch(const std::string& originalPath, const std::string& copyPath) {
  FileReader original(originalPath);
  FileReader copy(copyPath);
  if (!original.IsOpen() || !copy.IsOpen()) return false;
  const auto expected = WalkOggPages(original);
  if (!expected) return true;
  const auto actual = WalkOggPages(copy);
  // The number of pages isn't compared, because a longer or shorter comment can change it. A copy
  // whose pages can't be walked to the end has no last page and fails.
  return actual && actual->granule == expected->granule &&
         actual->endOfStream == expected->endOfStream;
}

bool Mp4BoxesComplete(const std::string& originalPath, const std::string& copyPath) {
  FileReader original(originalPath);
  FileReader copy(copyPath);
  if (!original.IsOpen() || !copy.IsOpen()) return false;
  // The copy is judged only when the original passes the same walk, so a file that was already
  // irregular can still be saved.
  return !BoxesComplete(original) || BoxesComplete(copy);
}

}  // namespace corvane::metadata
