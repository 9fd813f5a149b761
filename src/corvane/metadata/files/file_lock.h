#pragma once
// Keeps the writers of one file apart: the tag writers of a track and the writers of its sidecar
// take the lock of the file they change, so that a read-modify-write is never interleaved with
// another one of the same file.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "corvane/platform/open_file.h"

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

  // Whether this holder is the thread's first: a nested holder finds the file locked already.
  bool IsOutermost() const { return outermost_; }
  // How many holders hold or wait for the lock of the path (none when nobody does).
  static int UsersOf(const std::string& normalisedPath);

 private:
  struct Entry {
    std::recursive_mutex mutex;
    int users = 0;
    int depth = 0;  // changed only by the thread that holds the mutex
  };
  static std::mutex registryMutex_;
  static std::map<std::string, Entry> registry_;

  std::map<std::string, Entry>::iterator entry_;
  bool outermost_ = false;
};

// The lock of a sidecar file, which may not exist yet, against writers in this process and, by
// the advisory lock of its folder (made when missing), in other processes.
class SidecarLock {
 public:
  explicit SidecarLock(const std::string& sidecarPath);

 private:
  TagFileLock lock_;
  std::unique_ptr<platform::FolderLock> folder_;
};

}  // namespace corvane::metadata
