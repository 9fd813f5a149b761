#pragma once
// The stored waveform overview of a track: 240 columns of 16 bytes that other applications of the
// maker write. The system never interprets the bytes; it reads them from a track's tags or overview
// file and writes them back unchanged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/metadata/blobs/bytes.h"

namespace corvane::metadata {

using OverviewColumn = std::array<std::uint8_t, 16>;

class Overview {
 public:
  static constexpr int kColumnCount = 240;
  static constexpr std::size_t kByteCount = kColumnCount * sizeof(OverviewColumn);  // 3840

  // Empty and not finalised; no column written.
  Overview();
  // The columns taken 16 bytes at a time from the data (at most 240; a short last piece fills the
  // start of its column); finalised, also when the data is empty.
  Overview(const std::uint8_t* data, std::size_t size);
  // A finalised overview shares its storage with the copy; an unfinished one is copied.
  Overview(const Overview& other);
  Overview& operator=(const Overview& other);
  // The source is left empty, not finalised, with no column written.
  Overview(Overview&& other) noexcept;
  Overview& operator=(Overview&& other) noexcept;
  virtual ~Overview();

  // Writes the next column; false once finalised or full.
  bool AppendColumn(const OverviewColumn& column);
  // Marks the overview complete; nothing changes it afterwards.
  void Finalise() { finalised_ = true; }

  bool IsFinalised() const { return finalised_; }
  // Index of the last column written; -1 when none.
  std::int32_t GetLastColumn() const { return lastColumn_; }
  // The column at the index; zeros for a column the storage does not hold.
  OverviewColumn GetColumn(int index) const;
  // Whether two overviews use the same column storage.
  bool SharesStorageWith(const Overview& other) const { return columns_ == other.columns_; }

  // The header bytes followed by the 3840 column bytes; columns never written are zeros.
  Bytes WriteBlob(ByteSpan header) const;

  // Same bytes, same state.
  bool operator==(const Overview& other) const;
  bool operator!=(const Overview& other) const { return !(*this == other); }

 private:
  std::shared_ptr<std::vector<OverviewColumn>> columns_;
  bool finalised_ = false;
  std::int32_t lastColumn_ = -1;
};

// Header of the overview blob in tags and of the overview file.
inline constexpr std::array<std::uint8_t, 2> kOverviewBlobHeader = {0x01, 0x05};
// Prefix of the Ogg Vorbis overview text.
inline constexpr std::array<std::uint8_t, 8> kOggOverviewPrefix = {0, 0, 0, 1, 0, 0, 0, 5};

// The overview blob (01 05 and the columns), as tags and the ".ovb" file hold it.
Bytes SerializeOverviewBlob(const Overview& overview);
// A blob as the FLAC and MP4 tags give it: the two header bytes are skipped unexamined and at most
// 3840 bytes after them are taken; none when nothing follows the header.
std::optional<Overview> DeserializeOverviewBlob(ByteSpan blob);
// A blob as an ID3v2 frame gives it: exactly 3842 bytes beginning 01 05, else none with an
// information message.
std::optional<Overview> DeserializeExactOverviewBlob(ByteSpan blob);
// The Ogg Vorbis text: the prefix and the columns, each byte as two upper-case hexadecimal digits.
std::string SerializeOverviewText(const Overview& overview);
// Pairs of hexadecimal digits in either case (an odd last character is ignored); the prefix must
// match and more bytes must follow, else none.
std::optional<Overview> DeserializeOverviewText(std::string_view text);

}  // namespace corvane::metadata
