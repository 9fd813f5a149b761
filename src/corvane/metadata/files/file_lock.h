#pragma once
// Keeps the writers of one file apart: the tag writers of a track and the writers of its sidecar
// take the lock of the file they change, so that a read-modify-write is never interleaved with
// another one of the same file.

#include <map>
#include <mutex>
#include <string>

namespace corvane::metadata {

// The path by which writers of one file are told apart: absolute, with "." and ".." collapsed and
// symbolic links followed, so that two spellings of one file share one lock and a link is never
// replaced by a regular file. Empty when the path does not name anything.
std::string NormaliseTagFilePath(const std::string& path);

// The key of a file that may not exist yet (a sidecar still to be made, even its folder): the
// absolute path with "." and ".." collapsed and the links of its existing part followed.
std::string NormaliseNewFilePath(const std::string& path);

// Held while one writer changes a file; a second writer of the same normalised path waits. One
// lock per path exists while someone holds or waits for it. The writer that holds it may take it
// again (a sidecar write seeded from the track's tags holds it around the sidecar's own write).
class TagFileLock {
 public:
  explicit TagFileLock(const std::string& normalisedPath);
  ~TagFileLock();
  TagFileLock(const TagFileLock&) = delete;
  TagFileLock& operator=(const TagFileLock&) = delete;

 private:
  struct Entry {
    std::recursive_mutex mutex;
    int users = 0;
  };
  static std::mutex registryMutex_;
  static std::map<std::string, Entry> registry_;

  std::map<std::string, Entry>::iterator entry_;
};

}  // namespace corvane::metadata
