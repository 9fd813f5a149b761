/*
 * Implements the decoder's byte source over a C file handle and over a block of memory. Errors
 * show up in the return values: a file that did not open yields 0 or false from each call. Both
 * sources keep one current position, which Seek, Skip and Read move.
 */
#include "corvane/audio/decoder/mpeg/mp3_stream.h"

#include <sys/types.h>

#include "corvane/platform/file_open.h"

#include <algorithm>
#include <cstring>

namespace corvane::audio::mp3 {

Mp3FileStream::Mp3FileStream(const std::string& utf8Path) {
  file_ = platform::OpenFileForReading(utf8Path);
}

Mp3FileStream::~Mp3FileStream() {
  if (file_ != nullptr) std::fclose(file_);
}

std::int64_t Mp3FileStream::GetLength() {
  if (file_ == nullptr) return 0;
  const off_t position = ftello(file_);
  if (position < 0 || fseeko(file_, 0, SEEK_END) != 0) return 0;
  const off_t length = ftello(file_);
  // Measuring moved the file to its end, so the earlier position is put back for the next read.
  fseeko(file_, position, SEEK_SET);
  return length < 0 ? 0 : static_cast<std::int64_t>(length);
}

std::int64_t Mp3FileStream::Tell() {
  if (file_ == nullptr) return 0;
  const off_t position = ftello(file_);
  return position < 0 ? 0 : static_cast<std::int64_t>(position);
}

bool Mp3FileStream::Seek(std::int64_t offset) {
  return file_ != nullptr && offset >= 0 &&
         fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool Mp3FileStream::Skip(std::int64_t distance) {
  if (file_ == nullptr) return false;
  if (distance == 0) return true;
  return fseeko(file_, static_cast<off_t>(distance), SEEK_CUR) == 0;
}

std::size_t Mp3FileStream::Read(void* buffer, std::size_t itemSize, std::size_t count) {
  if (file_ == nullptr || itemSize == 0) return 0;
  return std::fread(buffer, itemSize, count, file_);
}

bool Mp3MemoryStream::Seek(std::int64_t offset) {
  if (offset < 0) return false;
  // A position past the end is accepted, as fseeko does for a file; Read then returns 0.
  position_ = static_cast<std::size_t>(offset);
  return true;
}

bool Mp3MemoryStream::Skip(std::int64_t distance) {
  const std::int64_t target = static_cast<std::int64_t>(position_) + distance;
  if (target < 0) return false;
  position_ = static_cast<std::size_t>(target);
  return true;
}

std::size_t Mp3MemoryStream::Read(void* buffer, std::size_t itemSize, std::size_t count) {
  // This test must precede the subtraction below, which is unsigned and would wrap for a position
  // past the end.
  if (itemSize == 0 || position_ >= size_) return 0;
  // Just whole items are copied: with 10 bytes left and items of 4, two are read and the position
  // moves by 8.
  const std::size_t items = std::min(count, (size_ - position_) / itemSize);
  std::memcpy(buffer, data_ + position_, items * itemSize);
  position_ += items * itemSize;
  return items;
}

}  // namespace corvane::audio::mp3
