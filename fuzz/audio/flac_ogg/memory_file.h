#pragma once
// The fuzz input as a C file handle over memory, as the decoders take a file from the platform.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace corvane::fuzz {

// Keeps its own copy of the bytes for as long as the handle may be read.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {
    // fmemopen refuses an empty buffer; one zero byte past the end is never read as data.
    bytes_.push_back(0);
    handle_ = fmemopen(bytes_.data(), size == 0 ? 1 : size, "rb");
  }
  // The caller hands the handle to a decoder, which closes it; the bytes stay until this goes.
  std::FILE* Release() {
    std::FILE* handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  ~MemoryFile() {
    if (handle_ != nullptr) std::fclose(handle_);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::FILE* handle_ = nullptr;
};

}  // namespace corvane::fuzz
