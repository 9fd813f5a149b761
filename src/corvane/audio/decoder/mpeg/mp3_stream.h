#pragma once
// The byte source the MPEG decoder reads, and its implementation over a file. Offsets are 64-bit,
// so files of 4 GiB and more are walked like any other.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace corvane::audio::mp3 {

class Mp3Stream {
 public:
  virtual ~Mp3Stream() = default;
  virtual bool IsOpen() const = 0;
  // Length in bytes (0 when not open).
  virtual std::int64_t GetLength() = 0;
  // Current byte offset (0 when not open).
  virtual std::int64_t Tell() = 0;
  // Absolute position; false when not open or the position cannot be reached.
  virtual bool Seek(std::int64_t offset) = 0;
  // Relative move; a distance of 0 succeeds without moving.
  virtual bool Skip(std::int64_t distance) = 0;
  // Reads up to count items of itemSize bytes; returns the number of whole items read.
  virtual std::size_t Read(void* buffer, std::size_t itemSize, std::size_t count) = 0;
};

// An Mp3Stream over a file opened for binary reading from a UTF-8 path; closed on destruction.
class Mp3FileStream final : public Mp3Stream {
 public:
  explicit Mp3FileStream(const std::string& utf8Path);
  ~Mp3FileStream() override;
  Mp3FileStream(const Mp3FileStream&) = delete;
  Mp3FileStream& operator=(const Mp3FileStream&) = delete;

  bool IsOpen() const override { return file_ != nullptr; }
  std::int64_t GetLength() override;
  std::int64_t Tell() override;
  bool Seek(std::int64_t offset) override;
  bool Skip(std::int64_t distance) override;
  std::size_t Read(void* buffer, std::size_t itemSize, std::size_t count) override;

 private:
  std::FILE* file_ = nullptr;
};

// An Mp3Stream over bytes held in memory (the bytes must outlive it).
class Mp3MemoryStream final : public Mp3Stream {
 public:
  Mp3MemoryStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool IsOpen() const override { return true; }
  std::int64_t GetLength() override { return static_cast<std::int64_t>(size_); }
  std::int64_t Tell() override { return static_cast<std::int64_t>(position_); }
  bool Seek(std::int64_t offset) override;
  bool Skip(std::int64_t distance) override;
  std::size_t Read(void* buffer, std::size_t itemSize, std::size_t count) override;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace corvane::audio::mp3
