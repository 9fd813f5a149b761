#pragma once
// Opening a file for binary reading from its UTF-8 path, as the decoders' C libraries want it.

#include <cstdio>
#include <memory>
#include <string>

namespace corvane::platform {

// A C file handle open for binary reading on the UTF-8 path; null (with errno set) when the file
// cannot be opened. The caller closes it with std::fclose, or hands it to a library that does.
std::FILE* OpenFileForReading(const std::string& path);

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace corvane::platform
