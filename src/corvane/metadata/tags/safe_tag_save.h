#pragma once
// Tag writes that never damage the user's audio file. The tag library rewrites files in place and
// does not notice short writes, so a full disk, a crash or a killed host could leave a song
// corrupted while the write reports success. Every tag write therefore goes to a copy in the same
// folder, which is re-opened and checked, flushed to the disk and only then renamed over the
// original. Writers of one file within the process are kept apart by a lock per file.

#include <functional>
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

// Changes the tags of a file through a copy: opens the copy's path with the tag library, changes
// and saves it; true on success.
using TagCopyWriter = std::function<bool(const std::string& copyPath)>;
// Re-opens the saved copy; true when its tag parses and the copy is whole (its audio as in the
// original, which the tag library must not touch).
using TagCopyCheck =
    std::function<bool(const std::string& originalPath, const std::string& copyPath)>;

// Holds the file's lock while it copies the file beside itself, lets write change the copy,
// checks it, flushes it to the disk and renames it over the file. False, with the file untouched
// and no copy left behind, when the path is not a writable regular file (silently) or any step
// fails (logged at WARNING on "Metadata").
bool SaveTagsSafely(const std::string& path, const TagCopyWriter& write, const TagCopyCheck& check);

}  // namespace corvane::metadata
