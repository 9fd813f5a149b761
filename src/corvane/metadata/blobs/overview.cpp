/*
 * Holds a track's waveform columns and converts them to and from the stored blob and hexadecimal
 * text forms. Columns go in through AppendColumn until the overview is finalised, and every writer
 * and comparison takes them out through GetColumn, which supplies zeros where nothing is stored.
 * The storage is either empty or the full 240 columns. Copies may share it once finalised, because
 * AppendColumn then refuses to change it. The readers check or skip their own header before
 * handing the rest to the constructor that takes raw bytes.
 */
#include "corvane/metadata/blobs/overview.h"

#include <algorithm>
#include <cstring>

#include "corvane/core/number_text.h"
#include "corvane/log/log.h"

namespace corvane::metadata {

namespace {

std::shared_ptr<std::vector<OverviewColumn>> FreshStorage() {
  return std::make_shared<std::vector<OverviewColumn>>();
}

}  // namespace

Overview::Overview() : columns_(FreshStorage()) {}

Overview::Overview(const std::uint8_t* data, std::size_t size) : Overview() {
  size = std::min(size, kByteCount);
  // A size of 40 gives columns at offsets 0, 16 and 32; the last receives 8 bytes and keeps zeros
  // in its other 8, and lastColumn_ ends at 2.
  for (std::size_t offset = 0; offset < size; offset += sizeof(OverviewColumn)) {
    OverviewColumn column{};
    std::memcpy(column.data(), data + offset, std::min(sizeof column, size - offset));
    AppendColumn(column);
  }
  // Set only after the loop, since AppendColumn refuses a finalised overview.
  finalised_ = true;
}

Overview::Overview(const Overview& other)
    : columns_(other.finalised_ ? other.columns_
                                : std::make_shared<std::vector<OverviewColumn>>(*other.columns_)),
      finalised_(other.finalised_),
      lastColumn_(other.lastColumn_) {}

Overview& Overview::operator=(const Overview& other) {
  if (this != &other) {
    columns_ = other.finalised_ ? other.columns_
                                : std::make_shared<std::vector<OverviewColumn>>(*other.columns_);
    finalised_ = other.finalised_;
    lastColumn_ = other.lastColumn_;
  }
  return *this;
}

Overview::Overview(Overview&& other) noexcept
    : columns_(std::move(other.columns_)),
      finalised_(other.finalised_),
      lastColumn_(other.lastColumn_) {
  // The move leaves a null pointer behind, and AppendColumn and GetColumn dereference columns_
  // without a check, so the source needs new storage.
  other.columns_ = FreshStorage();
  other.finalised_ = false;
  other.lastColumn_ = -1;
}

Overview& Overview::operator=(Overview&& other) noexcept {
  // Without this test a self-move would replace the overview's own columns with empty storage.
  if (this != &other) {
    columns_ = std::move(other.columns_);
    finalised_ = other.finalised_;
    lastColumn_ = other.lastColumn_;
    other.columns_ = FreshStorage();
    other.finalised_ = false;
    other.lastColumn_ = -1;
  }
  return *this;
}

Overview::~Overview() = default;

bool Overview::AppendColumn(const OverviewColumn& column) {
  // With lastColumn_ at 239 the next index would be 240, one past the last column.
  if (finalised_ || lastColumn_ + 1 >= kColumnCount) return false;
  // A written overview always spans all 240 columns.
  if (columns_->empty()) columns_->resize(kColumnCount);
  (*columns_)[static_cast<std::size_t>(++lastColumn_)] = column;
  return true;
}

OverviewColumn Overview::GetColumn(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= columns_->size()) return {};
  return (*columns_)[static_cast<std::size_t>(index)];
}

Bytes Overview::WriteBlob(ByteSpan header) const {
  Bytes blob(header.begin(), header.end());
  blob.reserve(header.size() + kByteCount);
  // Going through GetColumn makes an overview without storage write 3840 zero bytes.
  for (int i = 0; i < kColumnCount; ++i) {
    const OverviewColumn column = GetColumn(i);
    blob.insert(blob.end(), column.begin(), column.end());
  }
  return blob;
}

bool Overview::operator==(const Overview& other) const {
  // Three written columns differ from the same three followed by a written column of zeros,
  // although both give the same blob.
  if (finalised_ != other.finalised_ || lastColumn_ != other.lastColumn_) return false;
  for (int i = 0; i < kColumnCount; ++i) {
    if (GetColumn(i) != other.GetColumn(i)) return false;
  }
  return true;
}

Bytes SerializeOverviewBlob(const Overview& overview) {
  return overview.WriteBlob({kOverviewBlobHeader.data(), kOverviewBlobHeader.size()});
}

std::optional<Overview> DeserializeOverviewBlob(ByteSpan blob) {
  const ByteSpan columns = blob.Skip(kOverviewBlobHeader.size());
  if (columns.empty()) return std::nullopt;
  return Overview(columns.data(), columns.size());
}

std::optional<Overview> DeserializeExactOverviewBlob(ByteSpan blob) {
  // Checking for exactly 2 + 3840 bytes first also makes the two header reads below stay in range.
  if (blob.size() != kOverviewBlobHeader.size() + Overview::kByteCount) {
    CORVANE_LOG(INFO, log::Metadata)
        << "Failed to read overview data, the size of the blob is not matched.";
    return std::nullopt;
  }
  if (blob[0] != kOverviewBlobHeader[0] || blob[1] != kOverviewBlobHeader[1]) {
    CORVANE_LOG(INFO, log::Metadata)
        << "Failed to read overview data, the version of the data is not matched.";
    return std::nullopt;
  }
  const ByteSpan columns = blob.Skip(kOverviewBlobHeader.size());
  return Overview(columns.data(), columns.size());
}

std::string SerializeOverviewText(const Overview& overview) {
  const Bytes blob = overview.WriteBlob({kOggOverviewPrefix.data(), kOggOverviewPrefix.size()});
  return HexBytesText(blob.data(), blob.size(), HexLetters::kUpper);
}

std::optional<Overview> DeserializeOverviewText(std::string_view text) {
  // Only the prefix and the 240 columns are taken; what follows them is never looked at.
  const std::size_t wanted =
      std::min(text.size() / 2, kOggOverviewPrefix.size() + Overview::kByteCount);
  // A text of 21 characters gives 10 pairs, so 20 characters are parsed into 10 bytes, two of them
  // column data.
  const std::optional<Bytes> parsed = ParseHexBytes(text.substr(0, 2 * wanted));
  if (!parsed) return std::nullopt;
  const Bytes& bytes = *parsed;
  // The size is tested first because std::equal reads eight bytes; a bare prefix is refused too.
  if (bytes.size() <= kOggOverviewPrefix.size() ||
      !std::equal(kOggOverviewPrefix.begin(), kOggOverviewPrefix.end(), bytes.begin())) {
    return std::nullopt;
  }
  return Overview(bytes.data() + kOggOverviewPrefix.size(),
                  bytes.size() - kOggOverviewPrefix.size());
}

}  // namespace corvane::metadata
